// The main window's application menu (About, Check for Updates, Hide, Quit and the Edit menu)
// and the strip along the top of the window that holds it and drags the window.
#include <array>
#include <cstdlib>
#include <string_view>

#include "core/app_version.hpp"
#include "shell/shell_impl.hpp"
#include "shell/toolkit_language.hpp"

namespace quavora::app::shell {
namespace {

void run_edit_command(GtkMenuItem* item, gpointer data) {
  const auto& window = *static_cast<WebviewWindow*>(data);
  webkit_web_view_execute_editing_command(window.view,
                                          static_cast<const char*>(g_object_get_data(G_OBJECT(item), "command")));
}

GtkWidget* submenu(GtkWidget* bar, GtkWidget* item) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  return menu;
}

// The menu's texts until the pages send theirs.
const AppMenuLabels kEnglishAppMenu{.language = "en",
                                    .about = "About Quavora Live",
                                    .check_for_updates = "Check for Updates…",
                                    .hide = "Hide Quavora Live",
                                    .quit = "Quit Quavora Live",
                                    .edit = "Edit",
                                    .undo = "Undo",
                                    .redo = "Redo",
                                    .cut = "Cut",
                                    .copy = "Copy",
                                    .paste = "Paste",
                                    .select_all = "Select All",
                                    .about_dialog = AboutDialogLabels{
                                        .tagline = "Hyper-realistic realtime AI Voice Changer",
                                        .notices = "Third-Party Notices",
                                        .close = "Close",
                                        .warranty = "This program comes with absolutely no warranty.",
                                        .licence = "See the GNU General Public License, version 3 or later, "
                                                   "for details."}};

// The texts of the menu's items in the order of AppMenu::items.
std::array<const std::string*, AppMenu::kItems> app_menu_texts(const AppMenuLabels& labels) {
  return {&labels.about, &labels.check_for_updates, &labels.hide, &labels.quit, &labels.edit,  &labels.undo,
          &labels.redo,  &labels.cut,               &labels.copy, &labels.paste, &labels.select_all};
}

// The page set's copy of the third-party notices and the texts of their licences, as Pango markup.
constexpr std::string_view kNoticesPage = "/third-party-notices.markup";
constexpr gint kNoticesResponse = 1;
constexpr int kAboutLogoSide = 128;
constexpr int kNoticesMargin = 16;

void on_close_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

// The notices in a window of their own, beside the main window: headings and lists as the markup
// gives them, in the interface's font, wrapped to the window. They are English, so they read left
// to right in every interface language; markup that does not parse shows as it is.
void show_notices(WebviewWindow& window) {
  const auto page = window.impl->context.find_page(kNoticesPage);
  if (!page) return;
  const AboutDialogLabels& labels = window.impl->app_menu.about;
  gchar* text = g_utf8_make_valid(page->bytes.data(), static_cast<gssize>(page->bytes.size()));
  GtkWidget* dialog = gtk_dialog_new_with_buttons(labels.notices.c_str(), GTK_WINDOW(window.window),
                                                  GTK_DIALOG_DESTROY_WITH_PARENT, labels.close.c_str(),
                                                  GTK_RESPONSE_CLOSE, nullptr);
  gtk_widget_set_name(dialog, "third-party-notices");
  gtk_window_set_default_size(GTK_WINDOW(dialog), 760, 600);
  GtkWidget* view = gtk_text_view_new();
  GtkTextView* text_view = GTK_TEXT_VIEW(view);
  gtk_widget_set_direction(view, GTK_TEXT_DIR_LTR);
  gtk_text_view_set_editable(text_view, FALSE);
  gtk_text_view_set_cursor_visible(text_view, FALSE);
  gtk_text_view_set_wrap_mode(text_view, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(text_view, kNoticesMargin);
  gtk_text_view_set_right_margin(text_view, kNoticesMargin);
  gtk_text_view_set_top_margin(text_view, kNoticesMargin);
  gtk_text_view_set_bottom_margin(text_view, kNoticesMargin);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(text_view);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_insert_markup(buffer, &start, text, -1);
  // Markup that does not parse inserts nothing (GTK warns of it).
  if (gtk_text_buffer_get_char_count(buffer) == 0) gtk_text_buffer_set_text(buffer, text, -1);
  g_free(text);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scrolled, TRUE, TRUE, 0);
  g_signal_connect(dialog, "response", G_CALLBACK(on_close_response), nullptr);
  gtk_widget_show_all(dialog);
}

// The label under `widget` whose markup is `markup`.
GtkLabel* find_label(GtkWidget* widget, std::string_view markup) {
  if (GTK_IS_LABEL(widget)) return markup == gtk_label_get_label(GTK_LABEL(widget)) ? GTK_LABEL(widget) : nullptr;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkLabel* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_label(GTK_WIDGET(child->data), markup);
  }
  g_list_free(children);
  return found;
}

std::string escaped(const std::string& text) {
  gchar* markup = g_markup_escape_text(text.c_str(), -1);
  std::string kept = markup;
  g_free(markup);
  return kept;
}

// GTK's licence line under the product's name (its two sentences, the second with a link to the
// licence) in the interface language: some of GTK's catalogues leave it in English. Found by the
// markup GTK gave it; left as it is when GTK lays it out otherwise.
void relabel_licence(GtkAboutDialog* about, const AboutDialogLabels& labels) {
  const std::string licence = gtk_about_dialog_get_license(about);
  GtkLabel* label = find_label(GTK_WIDGET(about), "<span size=\"small\">" + licence + "</span>");
  const auto href = licence.find("href=\"");
  const auto end = href == std::string::npos ? href : licence.find('"', href + 6);
  if (label == nullptr || end == std::string::npos) return;
  const std::string markup = "<span size=\"small\">" + escaped(labels.warranty) + "\n<a " +
                             licence.substr(href, end + 1 - href) + ">" + escaped(labels.licence) + "</a></span>";
  gtk_label_set_markup(label, markup.c_str());
}

void on_about_response(GtkDialog* dialog, gint response, gpointer data) {
  if (response == kNoticesResponse) {
    show_notices(*static_cast<WebviewWindow*>(data));
  } else {
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

void forget_about_dialog(GObject* window) { g_object_set_data(window, "about-dialog", nullptr); }

// One About dialog per window: a second choice of the menu entry brings it forward.
void on_about(GtkMenuItem*, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  if (auto* shown = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(window.window), "about-dialog"))) {
    gtk_window_present(shown);
    return;
  }
  const AppContext& context = window.impl->context;
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window.window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_about_dialog_set_program_name(about, context.window.title.c_str());
  gtk_about_dialog_set_version(about, std::string(kAppVersion).c_str());
  gtk_about_dialog_set_comments(about, window.impl->app_menu.about.tagline.c_str());
  gtk_about_dialog_set_license_type(about, GTK_LICENSE_GPL_3_0);
  relabel_licence(about, window.impl->app_menu.about);
  if (GdkPixbuf* icon = window_icon(context.window)) {
    GdkPixbuf* logo = gdk_pixbuf_scale_simple(icon, kAboutLogoSide, kAboutLogoSide, GDK_INTERP_BILINEAR);
    gtk_about_dialog_set_logo(about, logo);
    g_object_unref(logo);
    g_object_unref(icon);
  }
  if (context.find_page && context.find_page(kNoticesPage)) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), window.impl->app_menu.about.notices.c_str(), kNoticesResponse);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_about_response), &window);
  g_object_set_data(G_OBJECT(window.window), "about-dialog", dialog);
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(forget_about_dialog), window.window);
  gtk_widget_show(dialog);
}

void on_check_updates(GtkMenuItem*, gpointer data) {
  auto& impl = *static_cast<WebviewWindow*>(data)->impl;
  if (impl.menu_handler) impl.menu_handler("check_updates");
}

// Without a tray to come back from, a hidden window would be out of reach: it is minimised.
void on_hide(GtkMenuItem*, gpointer data) {
  const auto& window = *static_cast<WebviewWindow*>(data);
  if (window.impl->tray_on_desktop()) {
    gtk_widget_hide(window.window);
  } else {
    gtk_window_iconify(GTK_WINDOW(window.window));
  }
}

void on_quit(GtkMenuItem*, gpointer data) { (void)static_cast<WebviewWindow*>(data)->impl->self.request_exit(0); }

void double_click_action(WebviewWindow& window, GdkEventButton* event) {
  gchar* setting = nullptr;
  g_object_get(gtk_widget_get_settings(window.window), "gtk-titlebar-double-click", &setting, nullptr);
  const auto action = titlebar_double_click_action(setting != nullptr ? setting : "");
  g_free(setting);
  GtkWindow* gtk_window = GTK_WINDOW(window.window);
  switch (action) {
    case TitlebarAction::none:
      break;
    case TitlebarAction::toggle_maximize:
      if (gtk_window_is_maximized(gtk_window)) {
        gtk_window_unmaximize(gtk_window);
      } else {
        gtk_window_maximize(gtk_window);
      }
      break;
    case TitlebarAction::minimize:
      gtk_window_iconify(gtk_window);
      break;
    case TitlebarAction::lower:
      gdk_window_lower(gtk_widget_get_window(window.window));
      break;
    case TitlebarAction::menu:
      gdk_window_show_window_menu(gtk_widget_get_window(window.window), reinterpret_cast<GdkEvent*>(event));
      break;
  }
}

gboolean on_strip_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_2BUTTON_PRESS) {
    window.drag_armed = false;
    double_click_action(window, event);
  } else if (event->type == GDK_BUTTON_PRESS) {
    // A press becomes a window drag once the pointer moves past the drag threshold, so that a
    // double click is still seen as one.
    window.drag_armed = true;
    window.press_x = event->x_root;
    window.press_y = event->y_root;
  }
  return TRUE;
}

gboolean on_strip_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<WebviewWindow*>(data)->drag_armed = false;
  return FALSE;
}

gboolean on_strip_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  if (!window.drag_armed || (event->state & GDK_BUTTON1_MASK) == 0) return FALSE;
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
  if (std::abs(event->x_root - window.press_x) > threshold || std::abs(event->y_root - window.press_y) > threshold) {
    window.drag_armed = false;
    gtk_window_begin_move_drag(GTK_WINDOW(window.window), GDK_BUTTON_PRIMARY, static_cast<gint>(window.press_x),
                               static_cast<gint>(window.press_y), event->time);
  }
  return TRUE;
}

}  // namespace

GdkPixbuf* window_icon(const WindowDefinition& definition) {
  const auto side = std::size_t(definition.icon_side);
  if (side == 0 || definition.icon_rgba.size() != side * side * 4) return nullptr;
  return gdk_pixbuf_new_from_data(const_cast<guchar*>(definition.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                  definition.icon_side, definition.icon_side, definition.icon_side * 4, nullptr,
                                  nullptr);
}

void Shell::install_app_menu() {
  WebviewWindow* main = impl_->find(impl_->context.window.label);
  if (main == nullptr) return;
  GtkWidget* bar = gtk_menu_bar_new();
  const auto texts = app_menu_texts(kEnglishAppMenu);
  auto& items = impl_->app_menu.items;
  impl_->app_menu.about = *kEnglishAppMenu.about_dialog;
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = gtk_menu_item_new_with_label(texts[i]->c_str());
  enum : std::size_t { about, check_updates, hide, quit, edit, first_edit_item };

  GtkWidget* app_menu = submenu(bar, gtk_menu_item_new_with_label(impl_->context.window.title.c_str()));
  for (auto [index, handler] : {std::pair{about, G_CALLBACK(on_about)}, std::pair{check_updates, G_CALLBACK(on_check_updates)},
                                std::pair{hide, G_CALLBACK(on_hide)}, std::pair{quit, G_CALLBACK(on_quit)}}) {
    if (index == hide) gtk_menu_shell_append(GTK_MENU_SHELL(app_menu), gtk_separator_menu_item_new());
    gtk_menu_shell_append(GTK_MENU_SHELL(app_menu), items[index]);
    g_signal_connect(items[index], "activate", handler, main);
  }

  struct EditItem {
    const char* command;
    guint key;
    GdkModifierType modifiers;
  };
  static constexpr EditItem kEditItems[] = {
      {WEBKIT_EDITING_COMMAND_UNDO, GDK_KEY_z, GDK_CONTROL_MASK},
      {WEBKIT_EDITING_COMMAND_REDO, GDK_KEY_z, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
      {WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x, GDK_CONTROL_MASK},
      {WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c, GDK_CONTROL_MASK},
      {WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v, GDK_CONTROL_MASK},
      {WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a, GDK_CONTROL_MASK},
  };
  GtkWidget* edit_menu = submenu(bar, items[edit]);
  for (std::size_t i = 0; i < std::size(kEditItems); ++i) {
    GtkWidget* item = items[first_edit_item + i];
    gtk_menu_shell_append(GTK_MENU_SHELL(edit_menu), item);
    // The keys are shown, not bound: the page itself receives them, as in any text field.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), kEditItems[i].key,
                              kEditItems[i].modifiers);
    g_object_set_data(G_OBJECT(item), "command", const_cast<char*>(kEditItems[i].command));
    g_signal_connect(item, "activate", G_CALLBACK(run_edit_command), main);
  }

  // The strip along the top of the window: the menu bar, and an area that drags the window.
  GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(strip, -1, 36);
  gtk_box_pack_start(GTK_BOX(strip), bar, FALSE, FALSE, 0);
  GtkWidget* drag = gtk_event_box_new();
  gtk_widget_add_events(drag, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(drag, "button-press-event", G_CALLBACK(on_strip_press), main);
  g_signal_connect(drag, "button-release-event", G_CALLBACK(on_strip_release), main);
  g_signal_connect(drag, "motion-notify-event", G_CALLBACK(on_strip_motion), main);
  gtk_box_pack_start(GTK_BOX(strip), drag, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(main->box), strip, FALSE, FALSE, 0);
  gtk_widget_show_all(strip);
}

void Shell::show_app_menu(const AppMenuLabels& labels) {
  use_toolkit_language(labels.language, labels.rtl);
  if (labels.about_dialog) impl_->app_menu.about = *labels.about_dialog;
  const auto texts = app_menu_texts(labels);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (GtkWidget* item = impl_->app_menu.items[i]) gtk_menu_item_set_label(GTK_MENU_ITEM(item), texts[i]->c_str());
  }
}

}  // namespace quavora::app::shell
