#include "shell/shell.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <array>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string_view>

#include "core/error_reporter.hpp"
#include "core/origin.hpp"
#include "core/runtime.hpp"
#include "core/tray_state.hpp"
#include "core/url.hpp"
#include "core/uuid.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/strict_json.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell_impl.hpp"
#include "shell/startup.hpp"
#include "shell/toolkit_language.hpp"

namespace quavora::app::shell {
namespace {

constexpr auto kReplaceInvalid = nlohmann::ordered_json::error_handler_t::replace;

// ---- main-thread queue ------------------------------------------------------------------

struct Posted {
  std::shared_ptr<MainQueue> queue;
  std::move_only_function<void()> work;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (!posted->queue->closed()) posted->work();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<Posted*>(data); }

// ---- answers to page calls ----------------------------------------------------------------

// A page call's reply channel; used and released on the main thread only. While it lives it
// counts as one of its window's calls in progress.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::shared_ptr<std::size_t> in_progress;
  std::shared_ptr<AnswerTransfers> transfers;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<std::size_t> count,
               std::shared_ptr<AnswerTransfers> open)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        in_progress(std::move(count)),
        transfers(std::move(open)) {
    ++*in_progress;
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    --*in_progress;
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// {marker: base64 text of the bytes}, made as a value rather than as JSON text to parse again.
JSCValue* bytes_value(JSCContext* context, std::span<const std::uint8_t> bytes) {
  gchar* base64 = g_base64_encode(bytes.data(), bytes.size());
  JSCValue* text = jsc_value_new_string(context, base64);
  g_free(base64);
  JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(value, kBytesMarker, text);
  g_object_unref(text);
  return value;
}

void set_member(JSCValue* object, const char* name, JSCValue* member) {
  jsc_value_object_set_property(object, name, member);
  g_object_unref(member);
}

void give_answer(PendingReply& pending, const Outcome& outcome) {
  if (!outcome) {
    webkit_script_message_reply_return_error_message(pending.reply, outcome.error().c_str());
    return;
  }
  JSCValue* value = nullptr;
  if (const auto* json = std::get_if<Json>(&*outcome)) {
    value = jsc_value_new_from_json(pending.context, json->dump(-1, ' ', false, kReplaceInvalid).c_str());
  } else {
    // The bridge script turns bytes back into an ArrayBuffer; past one piece it asks for the
    // rest a piece at a time (give_piece).
    const auto& bytes = std::get<Bytes>(*outcome);
    auto& transfers = *pending.transfers;
    value = bytes_value(pending.context, std::span(bytes).first(std::min(bytes.size(), transfers.piece_bytes)));
    if (bytes.size() > transfers.piece_bytes) {
      const std::string id = std::to_string(++transfers.last_id);
      transfers.open[id] = {bytes, transfers.piece_bytes};
      set_member(value, kTransferMarker, jsc_value_new_string(pending.context, id.c_str()));
      set_member(value, kSizeMarker, jsc_value_new_number(pending.context, static_cast<double>(bytes.size())));
    }
  }
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

// The next piece of an open binary answer; the answer is closed with its last piece.
void give_piece(AnswerTransfers& transfers, const std::string& id, WebKitScriptMessageReply* reply,
                JSCContext* context) {
  const auto open = transfers.open.find(id);
  if (open == transfers.open.end()) {
    webkit_script_message_reply_return_error_message(reply, "The answer is no longer available.");
    return;
  }
  auto& [bytes, sent] = open->second;
  const auto piece = std::span(bytes).subspan(sent, std::min(bytes.size() - sent, transfers.piece_bytes));
  sent += piece.size();
  JSCValue* value = bytes_value(context, piece);
  if (sent == bytes.size()) transfers.open.erase(open);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// A responder that answers the page on the main thread, wherever the body answers.
Responder reply_responder(const std::shared_ptr<MainQueue>& queue, WebKitScriptMessageReply* reply,
                          JSCContext* context, std::shared_ptr<std::size_t> in_progress,
                          std::shared_ptr<AnswerTransfers> transfers) {
  auto* raw = new PendingReply(reply, context, std::move(in_progress), std::move(transfers));
  std::shared_ptr<PendingReply> pending(raw, [queue](PendingReply* p) {
    // Released on the main thread; once the shell has ended it is left to the process's end.
    if (queue->on_main()) {
      delete p;
    } else {
      queue->post([p] { delete p; });
    }
  });
  return Responder([queue, pending = std::move(pending)](Outcome outcome) mutable {
    if (queue->on_main()) {
      if (!queue->closed()) give_answer(*pending, outcome);
      return;
    }
    queue->post([pending, outcome = std::move(outcome)] { give_answer(*pending, outcome); });
  });
}

// The whole text, NULs included: a name must not match by what comes before a NUL.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(member)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(member);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text = std::string(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
  }
  g_object_unref(member);
  return text;
}

// ---- signal handlers ------------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  // Every frame sees the handler, but only the top frame's bridge knows the window's token.
  if (string_member(message, "token") != window.bridge_token) {
    webkit_script_message_reply_return_error_message(reply, std::string(kRefusedOrigin).c_str());
    return TRUE;
  }
  if (auto transfer = string_member(message, "transfer")) {
    give_piece(*window.transfers, *transfer, reply, jsc_value_get_context(message));
    return TRUE;
  }
  // A page that never waits for its answers cannot make the process hold ever more of them.
  if (*window.calls_in_progress >= window.impl->limits.max_calls_in_progress) {
    webkit_script_message_reply_return_error_message(reply, "Too many calls of this window are waiting for an answer.");
    return TRUE;
  }
  Responder responder = reply_responder(window.impl->queue, reply, jsc_value_get_context(message),
                                        window.calls_in_progress, window.transfers);
  auto command = string_member(message, "command");
  auto arguments = string_member(message, "args");
  if (!command || !arguments) {
    responder.reject("The page sent a malformed command call.");
    return TRUE;
  }
  window.impl->handle_call(window, std::move(*command), std::move(*arguments), std::move(responder));
  return TRUE;
}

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

// ---- window background -------------------------------------------------------------------

constexpr const char* kWindowStyleClass = "quavora-window";

GdkRGBA window_background(const WindowDefinition& definition) {
  const std::uint32_t rgba = definition.background_rgba;
  return GdkRGBA{((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0,
                 (rgba & 0xFF) / 255.0};
}

// Until a page paints, a webview window shows the toolkit's own background: it is the pages'
// colour, so no light frame shows at a launch or a reload. The toolkit's own highlights (the
// open list of a select, the native menus, selected text) take the pages' accent.
void paint_windows_in_page_colour(const WindowDefinition& definition) {
  const GdkRGBA background = window_background(definition);
  gchar* colour = gdk_rgba_to_string(&background);
  const std::uint32_t rgba = definition.accent_rgba;
  const GdkRGBA accent{((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0,
                       (rgba & 0xFF) / 255.0};
  gchar* accent_colour = gdk_rgba_to_string(&accent);
  gchar* css = g_strdup_printf(
      "window.%s, window.%s > box { background-color: %s; }\n"
      "menu menuitem:hover, menu menuitem:hover label, *:selected, *:selected:focus "
      "{ background-color: %s; color: %s; }",
      kWindowStyleClass, kWindowStyleClass, colour, accent_colour, colour);
  g_free(accent_colour);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  g_free(css);
  g_free(colour);
}

// ---- window state ----------------------------------------------------------------------------

gboolean on_save_timer(gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  window.save_source = 0;
  window.impl->save_window_state_now(window);
  return G_SOURCE_REMOVE;
}

void schedule_state_save(WebviewWindow& window) {
  if (window.save_source != 0) g_source_remove(window.save_source);
  window.save_source = g_timeout_add(static_cast<guint>(window.impl->limits.window_state_settle.count()),
                                     on_save_timer, &window);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  if (!window.geometry.maximized && !window.geometry.fullscreen) {
    gtk_window_get_position(GTK_WINDOW(widget), &window.geometry.x, &window.geometry.y);
    gtk_window_get_size(GTK_WINDOW(widget), &window.geometry.width, &window.geometry.height);
  }
  schedule_state_save(window);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  window.geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window.geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  schedule_state_save(window);
  return FALSE;
}

bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  const GdkRectangle area{x, y, width, height};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle monitor;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &monitor);
    if (gdk_rectangle_intersect(&area, &monitor, nullptr)) return true;
  }
  return false;
}

void restore_window_state(WebviewWindow& window, const WebviewSpec& spec, const WindowDefinition& definition) {
  const auto& config = window.impl->parts.paths.config_dir;
  if (!config) return;
  const auto states = read_window_states(*config / kWindowStateFile);
  const auto found = states.find(spec.label);
  if (found == states.end()) return;
  const WindowGeometry& geometry = found->second;
  gtk_window_set_default_size(GTK_WINDOW(window.window), std::max(geometry.width, definition.min_width),
                              std::max(geometry.height, definition.min_height));
  if (on_some_monitor(geometry.x, geometry.y, geometry.width, geometry.height)) {
    gtk_window_move(GTK_WINDOW(window.window), geometry.x, geometry.y);
  }
  if (geometry.maximized) gtk_window_maximize(GTK_WINDOW(window.window));
  if (geometry.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window.window));
  window.geometry = geometry;
  window.saved = geometry;
}

// ---- pages ---------------------------------------------------------------------------------

struct SchemeEntry {
  Shell::Impl* impl;
  SchemeHandler handler;
};

void finish(WebKitURISchemeRequest* request, PageResponse page) {
  // The body's buffer goes to WebKit as it is: decoded pages can be large.
  auto* body = new std::string(std::move(page.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!page.policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", page.policy.c_str());
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& entry = *static_cast<SchemeEntry*>(data);
  WebviewWindow* window = entry.impl->find(webkit_uri_scheme_request_get_web_view(request));
  SchemeRequest scheme_request{window != nullptr ? window->label : std::string(),
                               webkit_uri_scheme_request_get_uri(request), webkit_uri_scheme_request_get_path(request)};
  finish(request, entry.handler(scheme_request));
}

void drop_scheme_entry(gpointer data) { delete static_cast<SchemeEntry*>(data); }

// The page scheme serves the context's pages at host "localhost" only.
PageResponse serve_page(const AppContext& context, const SchemeRequest& request) {
  const auto url = parse_url(request.uri);
  if (!url || url->host != "localhost") {
    return PageResponse{.status = 404, .content_type = "text/plain; charset=utf-8", .body = "Not found"};
  }
  return page_response(context, request.path, new_nonce());
}

// ---- application menu and title-bar strip ------------------------------------------------------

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
                                    .select_all = "Select All"};

// The texts of the menu's items in the order of AppMenu::items.
std::array<const std::string*, AppMenu::kItems> app_menu_texts(const AppMenuLabels& labels) {
  return {&labels.about, &labels.check_for_updates, &labels.hide, &labels.quit, &labels.edit,  &labels.undo,
          &labels.redo,  &labels.cut,               &labels.copy, &labels.paste, &labels.select_all};
}

// The window icon as a new pixbuf over the context's pixels; none when the context has none.
GdkPixbuf* window_icon(const WindowDefinition& definition) {
  const auto side = std::size_t(definition.icon_side);
  if (side == 0 || definition.icon_rgba.size() != side * side * 4) return nullptr;
  return gdk_pixbuf_new_from_data(const_cast<guchar*>(definition.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                  definition.icon_side, definition.icon_side, definition.icon_side * 4, nullptr,
                                  nullptr);
}

// The page set's copy of the third-party notices and the texts of their licences.
constexpr std::string_view kNoticesPage = "/third-party-notices.txt";
constexpr gint kNoticesResponse = 1;
constexpr int kAboutLogoSide = 128;

void on_close_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

// The notices as text in a window of their own, beside the main window.
void show_notices(WebviewWindow& window) {
  const auto page = window.impl->context.find_page(kNoticesPage);
  if (!page) return;
  gchar* text = g_utf8_make_valid(page->bytes.data(), static_cast<gssize>(page->bytes.size()));
  GtkWidget* dialog = gtk_dialog_new_with_buttons("Third-Party Notices", GTK_WINDOW(window.window),
                                                  GTK_DIALOG_DESTROY_WITH_PARENT, "_Close", GTK_RESPONSE_CLOSE,
                                                  nullptr);
  gtk_widget_set_name(dialog, "third-party-notices");
  gtk_window_set_default_size(GTK_WINDOW(dialog), 760, 600);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_container_set_border_width(GTK_CONTAINER(view), 8);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text, -1);
  g_free(text);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scrolled, TRUE, TRUE, 0);
  g_signal_connect(dialog, "response", G_CALLBACK(on_close_response), nullptr);
  gtk_widget_show_all(dialog);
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
  gtk_about_dialog_set_comments(about, "Hyper-realistic realtime AI Voice Changer");
  gtk_about_dialog_set_license_type(about, GTK_LICENSE_GPL_3_0);
  if (GdkPixbuf* icon = window_icon(context.window)) {
    GdkPixbuf* logo = gdk_pixbuf_scale_simple(icon, kAboutLogoSide, kAboutLogoSide, GDK_INTERP_BILINEAR);
    gtk_about_dialog_set_logo(about, logo);
    g_object_unref(logo);
    g_object_unref(icon);
  }
  if (context.find_page && context.find_page(kNoticesPage)) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Third-Party Notices", kNoticesResponse);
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

// ---- window handles -------------------------------------------------------------------------

class WindowHandle final : public Window {
 public:
  WindowHandle(Shell::Impl& impl, std::string label) : impl_(impl), label_(std::move(label)) {}

  std::expected<void, std::string> show() override {
    return act([](WebviewWindow& w) { gtk_widget_show(w.window); });
  }
  std::expected<void, std::string> unminimize() override {
    return act([](WebviewWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  std::expected<void, std::string> set_focus() override {
    return act([](WebviewWindow& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  std::expected<void, std::string> hide() override {
    return act([](WebviewWindow& w) { gtk_widget_hide(w.window); });
  }
  std::expected<bool, std::string> is_visible() override {
    std::lock_guard lock(impl_.mutex);
    const auto found = impl_.visible.find(label_);
    if (found == impl_.visible.end()) return std::unexpected("The " + label_ + " window is closed.");
    return found->second;
  }
  std::expected<void, std::string> evaluate_script(const std::string& script) override {
    return act([script](WebviewWindow& w) {
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  std::expected<void, std::string> act(std::move_only_function<void(WebviewWindow&)> work) {
    return impl_.on_main([label = label_, work = std::move(work)](Shell::Impl& impl) mutable {
      if (WebviewWindow* window = impl.find(label)) work(*window);
    });
  }

  Shell::Impl& impl_;
  std::string label_;
};

gboolean on_exit_signal(gpointer data) {
  (void)static_cast<Shell::Impl*>(data)->self.request_exit(0);
  return G_SOURCE_CONTINUE;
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

// ---- MainQueue, WebviewWindow ---------------------------------------------------------------

bool MainQueue::post(std::move_only_function<void()> work) {
  if (closed()) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{shared_from_this(), std::move(work)}, drop_posted);
  return true;
}

WebviewWindow::~WebviewWindow() {
  if (save_source != 0) g_source_remove(save_source);
  if (close_wait_source != 0) g_source_remove(close_wait_source);
  if (last_input != nullptr) gdk_event_free(last_input);
  if (content != nullptr) g_object_unref(content);
}

// ---- Impl -------------------------------------------------------------------------------------

Shell::Impl::Impl(Shell& shell, ShellParts shell_parts, ShellLimits shell_limits)
    : self(shell), parts(std::move(shell_parts)), limits(shell_limits) {}

Shell::Impl::~Impl() {
  queue->close();
  close_menu();
  flush_window_states();
  for (auto& [label, window] : windows) {
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content, window.get());
    gtk_widget_destroy(window->window);
  }
  windows.clear();
  if (web_context != nullptr) g_object_unref(web_context);
  if (loop != nullptr) g_main_loop_unref(loop);
}

WebviewWindow* Shell::Impl::find(std::string_view label) {
  const auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second.get();
}

WebviewWindow* Shell::Impl::find(WebKitWebView* view) {
  for (auto& [label, window] : windows) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

std::expected<void, std::string> Shell::Impl::on_main(std::move_only_function<void(Impl&)> work) {
  if (queue->on_main()) {
    if (queue->closed()) return std::unexpected(std::string("The application has ended."));
    work(*this);
    return {};
  }
  if (!queue->post([this, work = std::move(work)]() mutable { work(*this); })) {
    return std::unexpected(std::string("The application has ended."));
  }
  return {};
}

bool Shell::Impl::tray_on_desktop() const {
  const TrayView* view = parts.states.tray ? parts.states.tray->view() : nullptr;
  return view != nullptr && view->on_desktop();
}

// The main window hides on close while a tray can bring it back; without one, closing it quits as
// the menu's Quit does.
void Shell::Impl::close_now(WebviewWindow& window) {
  if (tray_on_desktop()) {
    gtk_widget_hide(window.window);
  } else {
    (void)self.request_exit(0);
  }
}

void Shell::Impl::set_visible(const std::string& label, bool shown) {
  std::lock_guard lock(mutex);
  if (const auto found = visible.find(label); found != visible.end()) found->second = shown;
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
  if (w.keeps_state) {
    restore_window_state(w, spec, definition);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  }
  {
    std::lock_guard lock(mutex);
    visible.insert_or_assign(spec.label, false);
  }
  windows.emplace(spec.label, std::move(window));
  webkit_web_view_load_uri(w.view, spec.url.c_str());
  if (spec.visible) gtk_widget_show(w.window);
  return &w;
}

void Shell::Impl::handle_call(WebviewWindow& window, std::string command, std::string arguments, Responder responder) {
  Call call{std::move(command), window.label,
            window.committed.empty() ? std::nullopt : std::optional<std::string>(window.committed),
            std::move(arguments), std::move(responder)};
  if (command_handler && command_handler(call)) return;
  const auto operation = operations.find(call.command);
  if (operation == operations.end()) {
    call.responder.reject("Unknown command: " + call.command);
    return;
  }
  if (!origin_allows(call.label, call.page_address, call.command)) {
    call.responder.reject(std::string(kRefusedOrigin));
    return;
  }
  if (!context.permissions.allows(call.label, call.command)) {
    call.responder.reject("Shell operation not allowed: " + call.command);
    return;
  }
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(call.arguments.data()), call.arguments.size());
  auto args = strict_json::read_value<strict_json::Value>(bytes);
  if (!args || !args->is_object()) {
    call.responder.reject("invalid args for command `" + call.command + "`: " +
                          (args ? std::string("expected an object") : args.error().message));
    return;
  }
  operation->second(OperationCall{call.label, std::move(*args), std::move(call.responder)});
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

void Shell::Impl::save_window_state_now(WebviewWindow& window) {
  if (!window.keeps_state || window.saved == window.geometry) return;
  if (auto saved = save_window_state(*parts.paths.config_dir / kWindowStateFile, window.label, window.geometry);
      !saved) {
    log::line("Could not save the window state: " + saved.error());
    return;
  }
  window.saved = window.geometry;
}

void Shell::Impl::flush_window_states() {
  for (auto& [label, window] : windows) {
    if (window->save_source == 0) continue;
    g_source_remove(window->save_source);
    window->save_source = 0;
    save_window_state_now(*window);
  }
}

// ---- Shell ------------------------------------------------------------------------------------

Shell::Shell(ShellParts parts, ShellLimits limits) : impl_(std::make_unique<Impl>(*this, std::move(parts), limits)) {
  impl_->add_builtin_operations();
  impl_->add_menu_operations();
  impl_->add_close_guard_operations();
}

Shell::~Shell() = default;

void Shell::set_command_handler(std::function<bool(Call&)> handler) { impl_->command_handler = std::move(handler); }

void Shell::add_scheme(std::string scheme, SchemeHandler handler) {
  impl_->schemes.insert_or_assign(std::move(scheme), std::move(handler));
}

void Shell::add_operation(std::string name, ShellOperation operation) {
  impl_->operations.insert_or_assign(std::move(name), std::move(operation));
}

bool Shell::has_operation(std::string_view name) const { return impl_->operations.contains(name); }

void Shell::set_menu_handler(std::function<void(std::string_view)> handler) { impl_->menu_handler = std::move(handler); }

void Shell::set_run_event_handler(std::function<void(RunEvent)> handler) {
  impl_->run_event_handler = std::move(handler);
}

std::expected<void, std::string> Shell::build(AppContext context) {
  Impl& impl = *impl_;
  if (impl.web_context != nullptr) return std::unexpected(std::string("The shell is built already."));
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }
  impl.context = std::move(context);
  // The pages are dark: the toolkit's own menus, select lists and dialogs follow them.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  paint_windows_in_page_colour(impl.context.window);

  // The pages' storage holds the local API key: both folders are the user's alone, and what
  // they already hold too. A folder that cannot be made so is not used.
  const auto& data = impl.parts.paths.data_dir;
  const auto& cache = impl.parts.paths.cache_dir;
  bool stored = data && cache;
  for (const auto& root : {data, cache}) {
    if (!stored) break;
    if (auto made = ensure_private_tree(*root / "webview"); !made) {
      log::line("The web view keeps no data between runs: " + made.error());
      stored = false;
    }
  }
  WebKitWebsiteDataManager* manager =
      stored ? webkit_website_data_manager_new("base-data-directory", (*data / "webview").c_str(),
                                               "base-cache-directory", (*cache / "webview").c_str(), nullptr)
             : webkit_website_data_manager_new_ephemeral();
  impl.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  impl.schemes.insert_or_assign(std::string(kPageScheme), [&impl](const SchemeRequest& request) {
    return serve_page(impl.context, request);
  });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  for (const auto& [scheme, handler] : impl.schemes) {
    // Top-level loads of a custom scheme need it CORS-enabled; secure gives the pages a secure
    // context.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(impl.web_context, scheme.c_str(), on_scheme_request,
                                           new SchemeEntry{&impl, handler}, drop_scheme_entry);
  }
  return {};
}

std::expected<void, std::string> Shell::start(const std::function<std::expected<void, std::string>()>& setup) {
  Impl& impl = *impl_;
  if (impl.web_context == nullptr) return std::unexpected(std::string("The shell is not built."));
  const WindowDefinition& definition = impl.context.window;
  const WebviewSpec spec{.label = definition.label,
                         .url = std::string(kPageScheme) + "://localhost/",
                         .title = definition.title,
                         .width = definition.width,
                         .height = definition.height};
  if (auto created = impl.create_window(spec, true); !created) return std::unexpected(created.error());
  if (setup) {
    if (auto done = setup(); !done) return done;
  }
  if (impl.run_event_handler) impl.run_event_handler(RunEvent::ready);
  return {};
}

std::expected<int, std::string> Shell::run(const std::function<std::expected<void, std::string>()>& setup) {
  Impl& impl = *impl_;
  impl.loop = g_main_loop_new(nullptr, FALSE);
  const guint interrupt = g_unix_signal_add(SIGINT, on_exit_signal, &impl);
  const guint terminate = g_unix_signal_add(SIGTERM, on_exit_signal, &impl);
  std::expected<void, std::string> started;
  // The main window and setup come once the loop runs; exit requests made meanwhile wait.
  impl.queue->post([&] {
    started = start(setup);
    if (!started) g_main_loop_quit(impl.loop);
  });
  g_main_loop_run(impl.loop);
  g_source_remove(interrupt);
  g_source_remove(terminate);
  if (!started) return std::unexpected(started.error());
  if (impl.run_event_handler) impl.run_event_handler(RunEvent::exit);
  impl.flush_window_states();
  return impl.exit_code;
}

void Shell::install_app_menu() {
  WebviewWindow* main = impl_->find(impl_->context.window.label);
  if (main == nullptr) return;
  GtkWidget* bar = gtk_menu_bar_new();
  const auto texts = app_menu_texts(kEnglishAppMenu);
  auto& items = impl_->app_menu.items;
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
  const auto texts = app_menu_texts(labels);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (GtkWidget* item = impl_->app_menu.items[i]) gtk_menu_item_set_label(GTK_MENU_ITEM(item), texts[i]->c_str());
  }
}

std::expected<void, std::string> Shell::open_window(const WebviewSpec& spec) {
  if (is_main_thread()) {
    auto created = impl_->create_window(spec, false);
    if (!created) return std::unexpected(created.error());
    return {};
  }
  return impl_->on_main([spec](Impl& impl) {
    if (auto created = impl.create_window(spec, false); !created) {
      log::line("Could not open the " + spec.label + " window: " + created.error());
    }
  });
}

void Shell::request_restart() {
  impl_->restart.store(true);
  (void)request_exit(0);
}

bool Shell::restart_requested() const { return impl_->restart.load(); }

std::expected<void, std::string> Shell::emit(std::string_view event, const Json& payload) {
  std::vector<Listener> targets;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, entry] : impl_->listeners) {
      if (entry.first == event) targets.push_back(entry.second);
    }
  }
  for (const auto& listener : targets) listener(payload);
  return impl_->on_main([script = event_script(event, payload)](Impl& impl) {
    for (auto& [label, window] : impl.windows) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

std::expected<void, std::string> Shell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  const auto target = window(label);
  if (!target) return std::unexpected("No window labelled " + std::string(label) + " is open.");
  return target->evaluate_script(event_script(event, payload));
}

AppHandle::ListenerId Shell::listen(std::string event, Listener listener) {
  std::lock_guard lock(impl_->mutex);
  const ListenerId id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void Shell::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->mutex);
  impl_->listeners.erase(id);
}

std::expected<void, std::string> Shell::post_to_main(std::move_only_function<void()> work) {
  if (!impl_->queue->post(std::move(work))) return std::unexpected(std::string("The application has ended."));
  return {};
}

bool Shell::is_main_thread() const { return impl_->queue->on_main(); }

std::shared_ptr<Window> Shell::window(std::string_view label) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->visible.contains(label)) return nullptr;
  return std::make_shared<WindowHandle>(*impl_, std::string(label));
}

std::expected<void, std::string> Shell::request_exit(int code) {
  return impl_->on_main([code](Impl& impl) {
    if (impl.exiting) return;
    impl.exiting = true;
    impl.exit_code = code;
    // The windows go at once; the cleanup that follows blocks this thread for a moment.
    for (auto& [label, window] : impl.windows) gtk_widget_hide(window->window);
    gdk_display_flush(gdk_display_get_default());
    if (impl.run_event_handler) impl.run_event_handler(RunEvent::exit_requested);
    if (impl.loop != nullptr) g_main_loop_quit(impl.loop);
  });
}

const AppPaths& Shell::paths() const { return impl_->parts.paths; }
SystemOpener& Shell::opener() { return impl_->parts.opener; }
ErrorReporter& Shell::error_reporter() { return impl_->parts.reporter; }
Runtime& Shell::runtime() { return impl_->parts.runtime; }
const ManagedStates& Shell::states() const { return impl_->parts.states; }

}  // namespace quavora::app::shell
