#include "shell/testing/gui_probe.hpp"

#include <chrono>

#include "shell/shell_impl.hpp"

namespace quavora::app::shell::testing {
namespace {

// Far beyond what any step takes: only a broken test meets it.
constexpr auto kSafetyBound = std::chrono::seconds(60);

struct ScriptRun {
  bool done = false;
  std::expected<nlohmann::json, std::string> result;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto& run = *static_cast<ScriptRun*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    run.result = std::unexpected(std::string(error != nullptr ? error->message : "the script failed"));
    g_clear_error(&error);
  } else {
    if (jsc_value_is_undefined(value)) {
      run.result = nlohmann::json(nullptr);
    } else {
      char* text = jsc_value_to_json(value, 0);
      run.result = nlohmann::json::parse(text != nullptr ? text : "null");
      g_free(text);
    }
    g_object_unref(value);
  }
  run.done = true;
}

}  // namespace

GuiProbe::GuiProbe(Shell& shell) : shell_(shell) {
  shell_.impl_->navigation_observer = [this](const NavigationRecord& record) {
    navigations_.push_back(Navigation{record.label, record.uri, record.verdict});
  };
}

GuiProbe::~GuiProbe() { shell_.impl_->navigation_observer = nullptr; }

void GuiProbe::add_document_script(std::string script) { shell_.impl_->test_scripts.push_back(std::move(script)); }

bool GuiProbe::spin_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyBound;
  // Conditions set by other threads wake no source of the loop: look again every 10 ms.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

bool GuiProbe::wait_loaded(std::string_view label) {
  return spin_until([&] {
    const WebviewWindow* window = shell_.impl_->find(label);
    return window != nullptr && window->loaded;
  });
}

std::expected<nlohmann::json, std::string> GuiProbe::run_js(std::string_view label, std::string_view body) {
  WebviewWindow* window = shell_.impl_->find(label);
  if (window == nullptr) return std::unexpected("no window " + std::string(label));
  ScriptRun run;
  const std::string text(body);
  webkit_web_view_call_async_javascript_function(window->view, text.c_str(), static_cast<gssize>(text.size()),
                                                 nullptr, nullptr, nullptr, nullptr, on_script_done, &run);
  if (!spin_until([&] { return run.done; })) return std::unexpected(std::string("the script never ended"));
  return run.result;
}

nlohmann::json GuiProbe::invoke(std::string_view label, std::string_view command, std::string_view args) {
  const auto result = run_js(label, "try { return await window.__QUAVORA_SHELL__.invoke('" + std::string(command) +
                                        "', " + std::string(args) +
                                        "); } catch (e) { return {error: e instanceof Error ? e.message : String(e)}; }");
  return result ? *result : nlohmann::json{{"error", "the script failed: " + result.error()}};
}

std::optional<PageAnswer> GuiProbe::page_answer(std::string_view label) {
  WebviewWindow* window = shell_.impl_->find(label);
  if (window == nullptr) return std::nullopt;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(window->view);
  WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
  if (response == nullptr) return std::nullopt;
  PageAnswer answer;
  answer.status = static_cast<int>(webkit_uri_response_get_status_code(response));
  const char* mime = webkit_uri_response_get_mime_type(response);
  answer.mime_type = mime != nullptr ? mime : "";
  return answer;
}

void GuiProbe::load(std::string_view label, const std::string& uri) {
  if (WebviewWindow* window = shell_.impl_->find(label)) webkit_web_view_load_uri(window->view, uri.c_str());
}

void GuiProbe::close_window(std::string_view label) {
  if (WebviewWindow* window = shell_.impl_->find(label)) gtk_window_close(GTK_WINDOW(window->window));
}

bool GuiProbe::end_page_process(std::string_view label) {
  WebviewWindow* window = shell_.impl_->find(label);
  if (window == nullptr) return false;
  // Connected after the shell's own handler, so it runs after it.
  bool ended = false;
  const gulong handler = g_signal_connect_swapped(
      window->view, "web-process-terminated", G_CALLBACK(+[](bool* flag) { *flag = true; }), &ended);
  webkit_web_view_terminate_web_process(window->view);
  const bool heard = spin_until([&] { return ended; });
  g_signal_handler_disconnect(window->view, handler);
  return heard;
}

void GuiProbe::focus_keyboard(std::string_view label) {
  WebviewWindow* window = shell_.impl_->find(label);
  if (window == nullptr) return;
  // Without a window manager the toolkit gives the window the X input focus itself.
  gdk_window_focus(gtk_widget_get_window(window->window), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(window->view));
  gdk_display_sync(gdk_display_get_default());
}

bool GuiProbe::shown(std::string_view label) {
  const WebviewWindow* window = shell_.impl_->find(label);
  return window != nullptr && gtk_widget_get_visible(window->window);
}

namespace {

GtkDialog* shown_message_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_DIALOG(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

}  // namespace

std::vector<std::string> GuiProbe::dialog_buttons() {
  std::vector<std::string> texts;
  GtkDialog* dialog = shown_message_dialog();
  for (int index = 0; dialog != nullptr; ++index) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, index);
    if (button == nullptr) break;
    texts.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
  }
  return texts;
}

std::string GuiProbe::dialog_title_bar() {
  GtkDialog* dialog = shown_message_dialog();
  if (dialog == nullptr) return {};
  GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(dialog));
  if (bar == nullptr || !GTK_IS_HEADER_BAR(bar)) return {};
  const char* title = gtk_header_bar_get_title(GTK_HEADER_BAR(bar));
  return title != nullptr ? title : "";
}

void GuiProbe::answer_dialog(int index) {
  if (GtkDialog* dialog = shown_message_dialog()) gtk_dialog_response(dialog, index < 0 ? GTK_RESPONSE_DELETE_EVENT : index);
}

std::vector<std::string> GuiProbe::popup_menu() { return shell_.impl_->shown_menu(); }

void GuiProbe::answer_menu(int index) {
  const auto& open = shell_.impl_->open_menu;
  if (!open) return;
  auto* shell = GTK_MENU_SHELL(open->menu);
  if (index < 0) {
    gtk_menu_shell_cancel(shell);
    return;
  }
  GList* items = gtk_container_get_children(GTK_CONTAINER(open->menu));
  if (auto* item = static_cast<GtkWidget*>(g_list_nth_data(items, static_cast<guint>(index)))) {
    gtk_menu_shell_activate_item(shell, item, TRUE);
  }
  g_list_free(items);
}

namespace {

// The first shown toplevel for which `matches` holds.
GtkWidget* shown_toplevel(bool (*matches)(GtkWidget*)) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (gtk_widget_get_visible(widget) && matches(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

GtkWidget* shown_about_dialog() {
  return shown_toplevel([](GtkWidget* widget) -> bool { return GTK_IS_ABOUT_DIALOG(widget); });
}

// The menu item under `widget` (menu bars, menus and their submenus) whose text is `text`.
GtkMenuItem* find_menu_item(GtkWidget* widget, std::string_view text) {
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (label != nullptr && text == label) return GTK_MENU_ITEM(widget);
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) return find_menu_item(submenu, text);
    return nullptr;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkMenuItem* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_menu_item(GTK_WIDGET(child->data), text);
  }
  g_list_free(children);
  return found;
}

std::expected<void, std::string> save_window(GtkWidget* widget, const std::filesystem::path& file) {
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                 gdk_window_get_height(surface));
  if (pixels == nullptr) return std::unexpected(std::string("the window could not be read"));
  std::filesystem::create_directories(file.parent_path());
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixels, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixels);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "the file could not be written";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace

namespace {

Box box_of(GdkWindow* window) {
  Box box;
  gdk_window_get_origin(window, &box.x, &box.y);
  box.width = gdk_window_get_width(window);
  box.height = gdk_window_get_height(window);
  return box;
}

GtkWidget* shown_file_chooser() {
  return shown_toplevel([](GtkWidget* widget) -> bool { return GTK_IS_FILE_CHOOSER_DIALOG(widget); });
}

// The texts of the menu items directly under `menu`.
void add_item_texts(GtkWidget* menu, std::vector<std::string>& texts) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    auto* item = GTK_WIDGET(child->data);
    const char* label = GTK_IS_SEPARATOR_MENU_ITEM(item) ? nullptr : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    texts.emplace_back(label != nullptr ? label : "-");
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) add_item_texts(submenu, texts);
  }
  g_list_free(children);
}

GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_menu_bar(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

}  // namespace

std::optional<Box> GuiProbe::popup_menu_box() {
  const auto& open = shell_.impl_->open_menu;
  WebviewWindow* window = open ? shell_.impl_->find(open->label) : nullptr;
  if (window == nullptr || !gtk_widget_get_visible(open->menu)) return std::nullopt;
  Box menu = box_of(gtk_widget_get_window(gtk_widget_get_toplevel(open->menu)));
  GtkWidget* view = GTK_WIDGET(window->view);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation area;
    gtk_widget_get_allocation(view, &area);
    x += area.x;
    y += area.y;
  }
  menu.x -= x;
  menu.y -= y;
  return menu;
}

std::vector<std::string> GuiProbe::app_menu() {
  std::vector<std::string> texts;
  WebviewWindow* window = shell_.impl_->find("main");
  GtkWidget* bar = window != nullptr ? find_menu_bar(window->box) : nullptr;
  if (bar == nullptr) return texts;
  add_item_texts(bar, texts);
  if (gtk_widget_get_direction(bar) == GTK_TEXT_DIR_RTL) texts.emplace_back("rtl");
  return texts;
}

std::optional<Box> GuiProbe::file_chooser_box() {
  GtkWidget* dialog = shown_file_chooser();
  if (dialog == nullptr || !gtk_widget_get_mapped(dialog)) return std::nullopt;
  return box_of(gtk_widget_get_window(dialog));
}

std::vector<std::string> GuiProbe::file_chooser_buttons() {
  std::vector<std::string> texts;
  GtkWidget* dialog = shown_file_chooser();
  for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    GtkWidget* button = dialog != nullptr ? gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response) : nullptr;
    if (button != nullptr && GTK_IS_BUTTON(button)) texts.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
  }
  return texts;
}

void GuiProbe::cancel_file_chooser() {
  if (GtkWidget* dialog = shown_file_chooser()) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
}

Box GuiProbe::screen() {
  GdkScreen* screen = gdk_screen_get_default();
  GdkWindow* root = gdk_screen_get_root_window(screen);
  return {0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
}

void GuiProbe::use_font(const std::string& font) {
  g_object_set(gtk_settings_get_default(), "gtk-font-name", font.c_str(), nullptr);
}

bool GuiProbe::choose_app_menu(std::string_view text) {
  WebviewWindow* window = shell_.impl_->find("main");
  GtkMenuItem* item = window != nullptr ? find_menu_item(window->box, text) : nullptr;
  if (item == nullptr) return false;
  gtk_menu_item_activate(item);
  return true;
}

std::optional<AboutView> GuiProbe::about_dialog() {
  GtkWidget* widget = shown_about_dialog();
  if (widget == nullptr) return std::nullopt;
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(widget);
  const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  AboutView view{.program = text(gtk_about_dialog_get_program_name(about)),
                 .version = text(gtk_about_dialog_get_version(about)),
                 .licence = text(gtk_about_dialog_get_license(about))};
  if (GdkPixbuf* logo = gtk_about_dialog_get_logo(about)) {
    view.logo_width = gdk_pixbuf_get_width(logo);
    view.logo_height = gdk_pixbuf_get_height(logo);
  }
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), 1)) {
    view.notices_button = text(gtk_button_get_label(GTK_BUTTON(button)));
  }
  return view;
}

void GuiProbe::open_notices_from_about() {
  GtkWidget* dialog = shown_about_dialog();
  GtkWidget* button = dialog != nullptr ? gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1) : nullptr;
  if (button != nullptr) gtk_button_clicked(GTK_BUTTON(button));
}

namespace {

GtkWidget* shown_notices() {
  return shown_toplevel(
      [](GtkWidget* widget) -> bool { return std::string_view(gtk_widget_get_name(widget)) == "third-party-notices"; });
}

GtkTextView* notices_view(GtkWidget* notices) {
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(notices));
  GList* children = gtk_container_get_children(GTK_CONTAINER(content));
  GtkTextView* view = nullptr;
  for (GList* child = children; child != nullptr && view == nullptr; child = child->next) {
    if (GTK_IS_SCROLLED_WINDOW(child->data)) view = GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(child->data)));
  }
  g_list_free(children);
  return view;
}

// The texts of the labels on screen under `widget`, a text view's left out.
void add_shown_texts(GtkWidget* widget, std::vector<std::string>& texts) {
  if (!gtk_widget_get_mapped(widget) || GTK_IS_TEXT_VIEW(widget)) return;
  if (GTK_IS_LABEL(widget)) {
    const char* text = gtk_label_get_text(GTK_LABEL(widget));
    if (text != nullptr && *text != '\0') texts.emplace_back(text);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr; child = child->next) add_shown_texts(GTK_WIDGET(child->data), texts);
  g_list_free(children);
}

}  // namespace

std::optional<std::string> GuiProbe::notices_text() {
  GtkWidget* notices = shown_notices();
  GtkTextView* view = notices != nullptr ? notices_view(notices) : nullptr;
  if (view == nullptr) return std::nullopt;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* all = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string text = all;
  g_free(all);
  return text;
}

bool GuiProbe::notices_bold_at(int offset) {
  GtkWidget* notices = shown_notices();
  GtkTextView* view = notices != nullptr ? notices_view(notices) : nullptr;
  if (view == nullptr) return false;
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_offset(gtk_text_view_get_buffer(view), &at, offset);
  GtkTextAttributes* attributes = gtk_text_view_get_default_attributes(view);
  const bool bold = gtk_text_iter_get_attributes(&at, attributes) &&
                    pango_font_description_get_weight(attributes->font) >= PANGO_WEIGHT_BOLD;
  gtk_text_attributes_unref(attributes);
  return bold;
}

void GuiProbe::close_about() {
  for (GtkWidget* window : {shown_notices(), shown_about_dialog()}) {
    if (window != nullptr) gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CLOSE);
  }
}

std::vector<std::string> GuiProbe::about_texts() {
  std::vector<std::string> texts;
  for (GtkWidget* window : {shown_about_dialog(), shown_notices()}) {
    if (window == nullptr) continue;
    if (const char* title = gtk_window_get_title(GTK_WINDOW(window))) texts.emplace_back(title);
    add_shown_texts(window, texts);
  }
  return texts;
}

std::expected<void, std::string> GuiProbe::save_screenshot(std::string_view label, const std::filesystem::path& file) {
  WebviewWindow* window = shell_.impl_->find(label);
  if (window == nullptr || !gtk_widget_get_realized(window->window)) {
    return std::unexpected("the " + std::string(label) + " window is not on screen");
  }
  return save_window(window->window, file);
}

namespace {

// Saves what a dialog on screen shows once it has been drawn.
std::expected<void, std::string> save_dialog_screenshot(GuiProbe& probe, GtkWidget* dialog, std::string_view name,
                                                        const std::filesystem::path& file) {
  if (dialog == nullptr || !gtk_widget_get_mapped(dialog)) {
    return std::unexpected("no " + std::string(name) + " is on screen");
  }
  // Once drawn: a draw of the dialog after its mapping has come and gone.
  bool drawn = false;
  const gulong handler = g_signal_connect_after(
      dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, bool* flag) -> gboolean {
        *flag = true;
        return FALSE;
      }),
      &drawn);
  gtk_widget_queue_draw(dialog);
  const bool held = probe.spin_until([&] { return drawn; });
  g_signal_handler_disconnect(dialog, handler);
  if (!held) return std::unexpected("the " + std::string(name) + " was never drawn");
  gdk_display_sync(gdk_display_get_default());
  return save_window(dialog, file);
}

}  // namespace

std::expected<void, std::string> GuiProbe::save_about_screenshot(const std::filesystem::path& file) {
  return save_dialog_screenshot(*this, shown_about_dialog(), "About dialog", file);
}

std::expected<void, std::string> GuiProbe::save_message_dialog_screenshot(const std::filesystem::path& file) {
  return save_dialog_screenshot(*this, GTK_WIDGET(shown_message_dialog()), "message dialog", file);
}

std::expected<void, std::string> GuiProbe::save_notices_screenshot(const std::filesystem::path& file) {
  return save_dialog_screenshot(*this, shown_notices(), "notices window", file);
}

std::expected<void, std::string> GuiProbe::save_menu_screenshot(const std::filesystem::path& file) {
  GtkWidget* popup = shown_toplevel([](GtkWidget* widget) -> bool {
    return GTK_IS_WINDOW(widget) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(widget)));
  });
  return save_dialog_screenshot(*this, popup, "popup menu", file);
}

}  // namespace quavora::app::shell::testing
