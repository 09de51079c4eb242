// Webview windows: making one (its content manager's scripts, the view, the GTK window), the
// signals of its view and window, and its page's navigation decisions.
#include <string_view>

#include "core/origin.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "quavora/common/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell_impl.hpp"

namespace quavora::app::shell {
namespace {

// View transitions end the application: WebKitGTK 2.50 crashes in the UI process as the first
// one runs (seen on X11). The pages look for document.startViewTransition and change without the
// animation when it is missing.
void disable_view_transitions(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "ViewTransitions" || id == "CrossDocumentViewTransitions") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto& window = *static_cast<WebviewWindow*>(data);
  window.impl->decide_navigation(window, decision, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    window.loaded = false;
    // What the page left unread goes with it, the menu it asked for and its close guard.
    window.transfers->open.clear();
    window.impl->close_menu_of(window.label);
    window.impl->drop_close_guard(window);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    window.committed = uri != nullptr ? uri : "";
  }
  if (event == WEBKIT_LOAD_FINISHED) window.loaded = true;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  log::line("The page process of the " + window.label + " window ended" +
            (reason == WEBKIT_WEB_PROCESS_CRASHED ? " (crashed)." : "."));
  window.impl->drop_close_guard(window);
}

// Microphone capture (and the device list that comes with it) for the main window's own page
// at the application's origin; cameras, screens and every other document are refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const auto& window = *static_cast<WebviewWindow*>(data);
  const bool user_media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request);
  if (!user_media && !WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return FALSE;
  bool allowed = is_main_application_page(window.label, window.committed.empty()
                                                              ? std::nullopt
                                                              : std::optional<std::string>(window.committed));
  if (allowed && user_media) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allowed = webkit_user_media_permission_is_for_audio_device(media) &&
              !webkit_user_media_permission_is_for_video_device(media) &&
              !webkit_user_media_permission_is_for_display_device(media);
  }
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_script_dialog_response(GtkDialog* gtk_dialog, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) {
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(gtk_dialog));
}

// The pages' alert and confirm (and the leave-page question) as native dialogs.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  auto& window = *static_cast<WebviewWindow*>(data);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* native = gtk_message_dialog_new(GTK_WINDOW(window.window), GTK_DIALOG_MODAL,
                                             alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                             alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                             webkit_script_dialog_get_message(dialog));
  title_message_dialog(native, window.impl->context.window.title);
  webkit_script_dialog_ref(dialog);
  g_signal_connect(native, "response", G_CALLBACK(on_script_dialog_response), dialog);
  gtk_widget_show(native);
  return TRUE;
}


// Other windows are destroyed on close; the main window's close is the shell's to make.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  if (!window.hide_on_close) return FALSE;
  window.impl->request_close(window);
  return TRUE;
}

void on_shown(GtkWidget*, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  window.impl->set_visible(window.label, true);
}

void on_hidden(GtkWidget*, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  window.impl->close_menu_of(window.label);
  window.impl->set_visible(window.label, false);
}

// Kept for the popup menu the page may ask for in answer to this press.
gboolean on_view_input(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  if (window.last_input != nullptr) gdk_event_free(window.last_input);
  window.last_input = gdk_event_copy(event);
  window.last_input_at = g_get_monotonic_time();
  return FALSE;
}

void on_destroyed(GtkWidget*, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  window.impl->forget(window);
}

}  // namespace

void title_message_dialog(GtkWidget* dialog, const std::string& title) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
  gtk_widget_show(bar);
  gtk_window_set_titlebar(GTK_WINDOW(dialog), bar);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_container_set_border_width(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), 12);
  gtk_widget_set_size_request(dialog, 360, -1);
}

WebviewWindow::~WebviewWindow() {
  if (save_source != 0) g_source_remove(save_source);
  if (close_wait_source != 0) g_source_remove(close_wait_source);
  if (last_input != nullptr) gdk_event_free(last_input);
  if (content != nullptr) g_object_unref(content);
}

std::expected<WebviewWindow*, std::string> Shell::Impl::create_window(const WebviewSpec& spec, bool main) {
  if (web_context == nullptr) return std::unexpected(std::string("The shell is not built."));
  if (windows.contains(spec.label)) return std::unexpected("A window labelled " + spec.label + " is open already.");
  auto window = std::make_unique<WebviewWindow>();
  WebviewWindow& w = *window;
  w.impl = this;
  w.label = spec.label;
  w.hide_on_close = main;
  w.keeps_state = main && parts.paths.config_dir.has_value();

  w.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kBridgeHandler.data(), nullptr);
  g_signal_connect(w.content, "script-message-with-reply-received::quavora", G_CALLBACK(on_script_message), &w);
  w.bridge_token = new_uuid_v4();
  w.transfers->piece_bytes = std::max<std::size_t>(1, limits.answer_piece_bytes);
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(w.bridge_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  script = webkit_user_script_new(no_context_menu_script().data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  for (const std::string& source : test_scripts) {
    WebKitUserScript* extra = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, extra);
    webkit_user_script_unref(extra);
  }
  if (!spec.init_script.empty()) {
    script = webkit_user_script_new(spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, script);
    webkit_user_script_unref(script);
  }

  w.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", w.content, nullptr));
  const WindowDefinition& definition = context.window;
  const GdkRGBA background = window_background(definition);
  webkit_web_view_set_background_color(w.view, &background);
  // Media capture is off unless asked for; permission-request decides who gets it.
  g_object_set(webkit_web_view_get_settings(w.view), "enable-media-stream", TRUE, nullptr);
  disable_view_transitions(webkit_web_view_get_settings(w.view));
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_view_input), &w);
  g_signal_connect(w.view, "key-press-event", G_CALLBACK(on_view_input), &w);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(w.window), kWindowStyleClass);
  gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), spec.width, spec.height);
  if (main) {
    if (GdkPixbuf* icon = window_icon(definition)) {
      gtk_window_set_icon(GTK_WINDOW(w.window), icon);
      g_object_unref(icon);
    }
    GdkGeometry hints{};
    hints.min_width = definition.min_width;
    hints.min_height = definition.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), w.box);
  gtk_widget_show_all(w.box);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "show", G_CALLBACK(on_shown), &w);
  g_signal_connect(w.window, "hide", G_CALLBACK(on_hidden), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroyed), &w);
  if (w.keeps_state) keep_window_state(w, spec, definition);
  {
    std::lock_guard lock(mutex);
    visible.insert_or_assign(spec.label, false);
  }
  windows.emplace(spec.label, std::move(window));
  webkit_web_view_load_uri(w.view, spec.url.c_str());
  if (spec.visible) gtk_widget_show(w.window);
  return &w;
}

void Shell::Impl::forget(WebviewWindow& window) {
  close_menu_of(window.label);
  {
    std::lock_guard lock(mutex);
    visible.erase(window.label);
  }
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.window, &window);
  if (const auto found = windows.find(window.label); found != windows.end()) windows.erase(found);
}

void Shell::Impl::decide_navigation(WebviewWindow& window, WebKitPolicyDecision* decision, bool new_window) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto verdict = navigation_verdict(window.label, uri);
  if (new_window && verdict == NavigationVerdict::allow) verdict = NavigationVerdict::refuse;
  if (navigation_observer) navigation_observer(NavigationRecord{window.label, uri, verdict});
  if (verdict == NavigationVerdict::allow) {
    webkit_policy_decision_use(decision);
    return;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::open_externally) {
    // The opener may wait for its verdict; that never holds up the main thread.
    parts.runtime.spawn_blocking([&opener = parts.opener, uri] {
      if (auto opened = opener.open(uri); !opened) log::raw_line("Could not open external URL: " + opened.error());
    });
  }
}

}  // namespace quavora::app::shell
