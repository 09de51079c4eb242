#include "shell/testing/tray_probe.hpp"

#include "shell/tray_view_impl.hpp"

namespace quavora::app::shell::testing {
namespace {

const AppIndicatorTray& indicator_tray(const TrayView& view) { return dynamic_cast<const AppIndicatorTray&>(view); }

GtkMenuShell* indicator_menu(const TrayView& view) {
  return GTK_MENU_SHELL(app_indicator_get_menu(indicator_tray(view).indicator()));
}

template <class Visit>
bool each_item(GtkMenuShell* menu, int depth, const Visit& visit) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  bool stop = false;
  for (GList* child = children; child != nullptr && !stop; child = child->next) {
    GtkWidget* item = GTK_WIDGET(child->data);
    stop = visit(item, depth);
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    if (!stop && submenu != nullptr) stop = each_item(GTK_MENU_SHELL(submenu), depth + 1, visit);
  }
  g_list_free(children);
  return stop;
}

}  // namespace

std::string tray_menu_outline(const TrayView& view) {
  std::string outline;
  each_item(indicator_menu(view), 0, [&](GtkWidget* item, int depth) {
    outline.append(2 * static_cast<std::size_t>(depth), ' ');
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      outline += "---\n";
      return false;
    }
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
      outline += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? "[x] " : "[ ] ";
    }
    // What the label shows, after any mnemonic or markup parsing it does.
    outline += gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))));
    if (!gtk_widget_get_sensitive(item)) outline += " (disabled)";
    if (!gtk_widget_get_visible(item)) outline += " (hidden)";
    outline += '\n';
    return false;
  });
  return outline;
}

bool tray_shown(const TrayView& view) {
  return app_indicator_get_status(indicator_tray(view).indicator()) == APP_INDICATOR_STATUS_ACTIVE;
}

bool pick_tray_item(const TrayView& view, std::string_view id) {
  bool picked = false;
  each_item(indicator_menu(view), 0, [&](GtkWidget* item, int) {
    const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kTrayItemIdKey));
    if (item_id == nullptr || id != item_id) return false;
    // A click reaches only an item that it can reach.
    if (gtk_widget_is_sensitive(item)) {
      gtk_menu_item_activate(GTK_MENU_ITEM(item));
      picked = true;
    }
    return true;
  });
  return picked;
}

bool secondary_activate_tray(const TrayView& view) {
  GtkWidget* target = app_indicator_get_secondary_activate_target(indicator_tray(view).indicator());
  if (target == nullptr || !gtk_widget_get_visible(target) || !gtk_widget_get_sensitive(target)) return false;
  gtk_widget_activate(target);
  return true;
}

void open_tray_menu(const TrayView& view) {
  GtkMenu* menu = GTK_MENU(indicator_menu(view));
  GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
  const GdkRectangle corner{.x = 8, .y = 8, .width = 1, .height = 1};
  gtk_menu_popup_at_rect(menu, root, &corner, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void close_tray_menu(const TrayView& view) { gtk_menu_popdown(GTK_MENU(indicator_menu(view))); }

void drop_tray_icon(const TrayView& view) {
  app_indicator_set_status(indicator_tray(view).indicator(), APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace quavora::app::shell::testing
