// The shell operations the pages call besides the application's commands: the native dialogs,
// the window actions of the calling page's window and the application's version.
#include <algorithm>
#include <filesystem>

#include "shell/shell_impl.hpp"

namespace quavora::app::shell {
namespace {

std::string text_arg(const nlohmann::json& args, const char* name, std::string fallback = {}) {
  const auto member = args.find(name);
  return member != args.end() && member->is_string() ? member->get<std::string>() : fallback;
}

GtkWindow* parent_of(Shell::Impl& impl, const std::string& label) {
  WebviewWindow* window = impl.find(label);
  return window != nullptr ? GTK_WINDOW(window->window) : nullptr;
}

// filters: [{name, extensions: ["txt", …]}, …]
void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  const auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(entry, "name").c_str());
    if (const auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
      for (const auto& extension : *extensions) {
        if (extension.is_string()) gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer = file;
      g_free(file);
    }
  }
  responder->resolve(std::move(answer));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The size GTK gives a file chooser (the last one's, or one from the font) can exceed a small
// screen, and without a window manager nothing moves it back: it is held to the work area of the
// parent's monitor and centred on the parent, which keeps it on that monitor.
void fit_to_monitor(GtkWindow* dialog, GtkWindow* parent) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(dialog));
  GdkWindow* parent_window = parent != nullptr ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = parent_window != nullptr ? gdk_display_get_monitor_at_window(display, parent_window) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  GdkGeometry hints{};
  hints.max_width = area.width;
  hints.max_height = area.height;
  gtk_window_set_geometry_hints(dialog, nullptr, &hints, GDK_HINT_MAX_SIZE);
  gtk_window_set_position(dialog, parent_window != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
}

// Answers the chosen path, or null when the dialog was cancelled. The buttons carry GTK's own
// texts, which follow the interface language (toolkit_language.hpp).
void file_dialog(Shell::Impl& impl, OperationCall call, GtkFileChooserAction action) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                       : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                         : "_Open";
  GtkWindow* parent = parent_of(impl, call.label);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(text_arg(call.args, "title").c_str(), parent, action,
                                                  g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                                  g_dgettext("gtk30", accept), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  add_filters(GTK_FILE_CHOOSER(dialog), call.args);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    const std::filesystem::path wanted(text_arg(call.args, "defaultPath"));
    if (wanted.is_absolute()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), wanted.parent_path().c_str());
    if (wanted.has_filename()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), wanted.filename().c_str());
  }
  fit_to_monitor(GTK_WINDOW(dialog), parent);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), new Responder(std::move(call.responder)));
  gtk_widget_show(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
  responder->resolve(response >= 0 ? Json(response) : Json(nullptr));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// {title, message, kind: "info" | "warning" | "error", buttons: [texts]}: the index of the button
// pressed, or null when the dialog was dismissed without one. No buttons means one "OK".
void message_dialog(Shell::Impl& impl, OperationCall call) {
  std::vector<std::string> buttons;
  if (const auto given = call.args.find("buttons"); given != call.args.end() && !given->is_null()) {
    const bool texts = given->is_array() && std::ranges::all_of(*given, [](const nlohmann::json& b) { return b.is_string(); });
    if (!texts) {
      call.responder.reject("invalid args `buttons` for command `dialog.message`: expected a list of texts");
      return;
    }
    for (const auto& button : *given) buttons.push_back(button.get<std::string>());
  }
  if (buttons.empty()) buttons.emplace_back("OK");
  const std::string kind = text_arg(call.args, "kind", "info");
  const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_of(impl, call.label), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", text_arg(call.args, "message").c_str());
  title_message_dialog(dialog, text_arg(call.args, "title", impl.context.window.title));
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new Responder(std::move(call.responder)));
  gtk_widget_show(dialog);
}

// An action on the calling page's own window; answers null.
ShellOperation window_action(Shell::Impl& impl, void (*action)(GtkWindow*)) {
  return [&impl, action](OperationCall call) {
    if (WebviewWindow* window = impl.find(call.label)) action(GTK_WINDOW(window->window));
    call.responder.resolve(Json(nullptr));
  };
}

}  // namespace

void Shell::Impl::add_builtin_operations() {
  operations.insert_or_assign("dialog.open", [this](OperationCall call) {
    const auto directory = call.args.find("directory");
    const bool folders = directory != call.args.end() && directory->is_boolean() && directory->get<bool>();
    file_dialog(*this, std::move(call), folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  });
  operations.insert_or_assign("dialog.save", [this](OperationCall call) {
    file_dialog(*this, std::move(call), GTK_FILE_CHOOSER_ACTION_SAVE);
  });
  operations.insert_or_assign("dialog.message", [this](OperationCall call) { message_dialog(*this, std::move(call)); });
  operations.insert_or_assign("app.version", [this](OperationCall call) { call.responder.resolve(Json(context.product.version)); });
  operations.insert_or_assign("window.close", window_action(*this, gtk_window_close));
  operations.insert_or_assign("window.minimize", window_action(*this, gtk_window_iconify));
  operations.insert_or_assign("window.toggle_maximize", window_action(*this, [](GtkWindow* window) {
                                if (gtk_window_is_maximized(window)) {
                                  gtk_window_unmaximize(window);
                                } else {
                                  gtk_window_maximize(window);
                                }
                              }));
}

}  // namespace quavora::app::shell
