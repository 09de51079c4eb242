// The pages' popup menus over GtkMenu: "menu.popup" shows the menu the page describes at the
// rectangle it gives and answers the chosen entry's id, or null; keyboard, pointer and
// screen-reader handling are the toolkit's. One menu is open at a time: a new one, "menu.close",
// hiding the window and a new page in it close it, and its caller is answered null.
#include <algorithm>

#include "shell/popup_menu.hpp"
#include "shell/shell_impl.hpp"

namespace quavora::app::shell {
namespace {

constexpr const char* kEntryId = "quavora-menu-entry";

void on_entry_activate(GtkMenuItem* item, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  if (!impl.open_menu || gtk_widget_get_parent(GTK_WIDGET(item)) != impl.open_menu->menu) return;
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kEntryId));
  impl.open_menu->responder.resolve(Json(id != nullptr ? id : ""));
}

void on_menu_deactivate(GtkMenuShell* shell, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  if (!impl.open_menu || GTK_WIDGET(shell) != impl.open_menu->menu) return;
  // A chosen entry is activated just after the menu deactivates: the menu goes once that ran.
  impl.queue->post([&impl, generation = impl.open_menu->generation] {
    if (impl.open_menu && impl.open_menu->generation == generation) impl.close_menu();
  });
}

// Labels lay out by their own direction, not their container's.
void set_direction(GtkWidget* widget, gpointer direction) {
  gtk_widget_set_direction(widget, static_cast<GtkTextDirection>(GPOINTER_TO_INT(direction)));
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), set_direction, direction);
}

GtkWidget* build_menu(Shell::Impl& impl, const MenuRequest& request) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& entry : request.entries) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else {
      if (entry.checked) {
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
      } else {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
      }
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), kEntryId, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_entry_activate), &impl);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  set_direction(menu, GINT_TO_POINTER(request.rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR));
  return menu;
}

// The press the page answers with this menu, when it is recent; else a key press of the seat's
// keyboard now (a menu opened by no button waits for a press to choose).
GdkEvent* trigger_event(const WebviewWindow& window, std::chrono::milliseconds age) {
  if (window.last_input != nullptr &&
      g_get_monotonic_time() - window.last_input_at <= std::chrono::microseconds(age).count()) {
    return gdk_event_copy(window.last_input);
  }
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window.window)));
  event->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window.window))));
  return event;
}

void popup(Shell::Impl& impl, OperationCall call) {
  auto request = read_menu_request(call.args);
  if (!request) {
    call.responder.reject(request.error());
    return;
  }
  impl.close_menu();
  WebviewWindow* window = impl.find(call.label);
  if (window == nullptr || !gtk_widget_get_mapped(window->window)) {
    call.responder.reject("The menu cannot open while the window is hidden.");
    return;
  }
  // The page's CSS pixels, kept on the webview, to the webview's window.
  GtkWidget* view = GTK_WIDGET(window->view);
  GtkAllocation area;
  gtk_widget_get_allocation(view, &area);
  const double zoom = webkit_web_view_get_zoom_level(window->view);
  const auto along = [zoom](double value, int size) { return std::clamp(value * zoom, 0.0, double(size)); };
  const MenuAnchor& anchor = request->anchor;
  const int x = static_cast<int>(along(anchor.x, area.width));
  const int y = static_cast<int>(along(anchor.y, area.height));
  GdkRectangle rect{x, y, static_cast<int>(along(anchor.x + anchor.width, area.width)) - x,
                    static_cast<int>(along(anchor.y + anchor.height, area.height)) - y};
  if (!gtk_widget_get_has_window(view)) {
    rect.x += area.x;
    rect.y += area.y;
  }
  // At a rectangle (a menu button) the menu opens below it, its far edge in line with the
  // rectangle's; at a point (a right click) it opens from the point toward the line's end. The
  // anchors are given left to right: GTK mirrors them itself for a right-to-left menu.
  const bool point = anchor.width == 0 && anchor.height == 0;
  const GdkGravity rect_anchor = point ? GDK_GRAVITY_NORTH_WEST : GDK_GRAVITY_SOUTH_EAST;
  const GdkGravity menu_anchor = point ? GDK_GRAVITY_NORTH_WEST : GDK_GRAVITY_NORTH_EAST;

  GtkWidget* menu = build_menu(impl, *request);
  gtk_menu_attach_to_widget(GTK_MENU(menu), view, nullptr);
  g_object_set(menu, "rect-anchor-dy", point ? 0 : 4, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), &impl);
  impl.open_menu = OpenMenu{menu, call.label, ++impl.menu_generation, std::move(call.responder)};
  GdkEvent* trigger = trigger_event(*window, impl.limits.menu_trigger_age);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(view), &rect, rect_anchor, menu_anchor, trigger);
  gdk_event_free(trigger);
  // GTK gives up showing a menu whose grab of the pointer and keyboard fails.
  if (!gtk_widget_is_visible(menu)) {
    impl.open_menu->responder.reject("The menu could not be opened.");
    impl.close_menu();
    return;
  }
  if (request->keyboard) gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), TRUE);
}

}  // namespace

void Shell::Impl::add_menu_operations() {
  operations.insert_or_assign("menu.popup", [this](OperationCall call) { popup(*this, std::move(call)); });
  operations.insert_or_assign("menu.close", [this](OperationCall call) {
    close_menu_of(call.label);
    call.responder.resolve(Json(nullptr));
  });
}

void Shell::Impl::close_menu() {
  if (!open_menu) return;
  OpenMenu open = std::move(*open_menu);
  open_menu.reset();
  g_signal_handlers_disconnect_by_data(open.menu, this);
  open.responder.resolve(Json(nullptr));
  gtk_widget_destroy(open.menu);
}

void Shell::Impl::close_menu_of(std::string_view label) {
  if (open_menu && open_menu->label == label) close_menu();
}

std::vector<std::string> Shell::Impl::shown_menu() {
  std::vector<std::string> shown;
  if (!open_menu || !gtk_widget_is_visible(open_menu->menu)) return shown;
  GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(open_menu->menu));
  GList* items = gtk_container_get_children(GTK_CONTAINER(open_menu->menu));
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = GTK_WIDGET(at->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      shown.emplace_back("-");
      continue;
    }
    std::string text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))) text = "[x] " + text;
    if (!gtk_widget_is_sensitive(item)) text = "(" + text + ")";
    if (item == selected) text = "> " + text;
    shown.push_back(std::move(text));
  }
  g_list_free(items);
  if (gtk_widget_get_direction(open_menu->menu) == GTK_TEXT_DIR_RTL) shown.emplace_back("rtl");
  return shown;
}

}  // namespace quavora::app::shell
