#pragma once
// The shell's GTK and WebKit side; included only by the shell's own sources and its test probe.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/navigation.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"

namespace quavora::app::shell {

// Runs closures on the main thread for as long as the shell lives; after that, posted closures
// are dropped unrun.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  MainQueue() : main_(std::this_thread::get_id()) {}
  bool on_main() const { return std::this_thread::get_id() == main_; }
  bool closed() const { return closed_.load(); }
  void close() { closed_.store(true); }
  bool post(std::move_only_function<void()> work);

 private:
  const std::thread::id main_;
  std::atomic<bool> closed_{false};
};

// Binary answers of one window larger than a piece, handed to its page a piece at a time as the
// page asks for them, by transfer id (main thread only).
struct AnswerTransfers {
  struct Open {
    Bytes bytes;
    std::size_t sent = 0;
  };
  std::size_t piece_bytes = 0;
  std::uint64_t last_id = 0;
  std::map<std::string, Open> open;
};

struct WebviewWindow {
  Shell::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string committed;  // the address of the page now shown
  std::string bridge_token;  // carried by the top frame's command calls
  // Command calls whose answer channel is still held (main thread only; the channels may outlive
  // the window).
  std::shared_ptr<std::size_t> calls_in_progress = std::make_shared<std::size_t>(0);
  // Shared with the answer channels, which may outlive the window; emptied when a page loads.
  std::shared_ptr<AnswerTransfers> transfers = std::make_shared<AnswerTransfers>();
  bool loaded = false;
  bool hide_on_close = false;
  // The main window's close guard (close_guard.cpp): the page holds input a close would lose,
  // a close waits for the page's answer, and the timer that ends a wait the page leaves unanswered.
  bool close_guarded = false;
  bool close_pending = false;
  guint close_wait_source = 0;
  // Window state: the normal-state geometry and flags, and the pending save.
  bool keeps_state = false;
  WindowGeometry geometry;
  std::optional<WindowGeometry> saved;
  guint save_source = 0;
  // Title-bar strip: a press that may become a window drag.
  bool drag_armed = false;
  double press_x = 0;
  double press_y = 0;
  // The last key or button press on the webview and when it came (monotonic microseconds): a
  // popup menu the page asks for in answer to it opens as its answer.
  GdkEvent* last_input = nullptr;
  gint64 last_input_at = 0;

  ~WebviewWindow();
};

// The popup menu a page asked for, while it is shown.
struct OpenMenu {
  GtkWidget* menu = nullptr;
  std::string label;  // the window whose page asked
  std::uint64_t generation = 0;
  Responder responder;
};

// The application menu's items whose texts follow the interface language: About, Check for
// Updates, Hide, Quit, the Edit submenu's title, then its six items; and the texts of the About
// dialog it opens (set when the menu is installed).
struct AppMenu {
  static constexpr std::size_t kItems = 11;
  std::array<GtkWidget*, kItems> items{};
  AboutDialogLabels about;
};

struct NavigationRecord {
  std::string label;
  std::string uri;
  NavigationVerdict verdict;
};

struct Shell::Impl {
  Impl(Shell& self, ShellParts parts, ShellLimits limits);
  ~Impl();

  WebviewWindow* find(std::string_view label);
  WebviewWindow* find(WebKitWebView* view);
  // Runs `work` now on the main thread, else posts it there.
  std::expected<void, std::string> on_main(std::move_only_function<void(Impl&)> work);
  std::expected<WebviewWindow*, std::string> create_window(const WebviewSpec& spec, bool main);
  void forget(WebviewWindow& window);
  void set_visible(const std::string& label, bool visible);
  void handle_call(WebviewWindow& window, std::string command, std::string arguments, Responder responder);
  void decide_navigation(WebviewWindow& window, WebKitPolicyDecision* decision, bool new_window);
  // Registers the page scheme and the added schemes with the web context (page_scheme.cpp).
  void register_schemes();
  void save_window_state_now(WebviewWindow& window);
  void flush_window_states();
  void add_builtin_operations();
  // The main window's close: asks the page first while it holds unsaved input and the close would
  // quit (close_guard.cpp).
  void request_close(WebviewWindow& window);
  // Whether the user can bring a hidden main window back through the tray.
  bool tray_on_desktop() const;
  // Hides the main window while a tray can bring it back, and else asks for the exit.
  void close_now(WebviewWindow& window);
  // The page that held the guard is gone (a new load, an ended page process): a close it was
  // asked about goes on.
  void drop_close_guard(WebviewWindow& window);
  // "window.set_close_guard" and "window.answer_close" (close_guard.cpp).
  void add_close_guard_operations();
  // "menu.popup" and "menu.close" (popup_menu_view.cpp).
  void add_menu_operations();
  // Closes the open popup menu, if any; its caller is answered null unless it had its answer.
  void close_menu();
  // Closes the popup menu that the window's page opened.
  void close_menu_of(std::string_view label);
  // The open popup menu as shown, for tests (testing::GuiProbe::popup_menu says how).
  std::vector<std::string> shown_menu();

  Shell& self;
  ShellParts parts;
  ShellLimits limits;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  AppContext context;
  std::function<bool(Call&)> command_handler;
  std::map<std::string, SchemeHandler> schemes;
  std::map<std::string, ShellOperation, std::less<>> operations;
  std::function<void(std::string_view)> menu_handler;
  std::function<void(RunEvent)> run_event_handler;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<WebviewWindow>, std::less<>> windows;  // main thread only
  std::optional<OpenMenu> open_menu;  // main thread only
  AppMenu app_menu;  // main thread only
  std::uint64_t menu_generation = 0;

  mutable std::mutex mutex;  // guards the members below
  std::map<std::string, bool, std::less<>> visible;  // label -> shown, for every open window
  std::map<ListenerId, std::pair<std::string, Listener>> listeners;
  ListenerId next_listener = 1;

  GMainLoop* loop = nullptr;
  bool exiting = false;
  int exit_code = 0;
  std::atomic<bool> restart{false};
  // Tests watch the navigation decisions here, and add document-start scripts of their own.
  std::function<void(const NavigationRecord&)> navigation_observer;
  std::vector<std::string> test_scripts;
};

// The content manager's handler of the bridge's messages; `window` is the WebviewWindow
// (page_calls.cpp).
gboolean on_script_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer window);

// The style class of every webview window, which takes the pages' background colour
// (window_background.cpp).
inline constexpr const char* kWindowStyleClass = "quavora-window";
GdkRGBA window_background(const WindowDefinition& definition);
// Until a page paints, a webview window shows the toolkit's own background: it is the pages'
// colour, so no light frame shows at a launch or a reload. The toolkit's own highlights (the
// open list of a select, the native menus, selected text) take the pages' accent.
void paint_windows_in_page_colour(const WindowDefinition& definition);

// Restores the main window's saved state and saves its changes once they settle
// (window_state_view.cpp).
void keep_window_state(WebviewWindow& window, const WebviewSpec& spec, const WindowDefinition& definition);

// The window icon as a new pixbuf over the context's pixels; none when the context has none
// (app_menu.cpp).
GdkPixbuf* window_icon(const WindowDefinition& definition);

// Gives a message dialog a title bar of its own, drawn by the toolkit, and room around its text:
// the title shows and the text stands clear of the edges with or without a window manager.
void title_message_dialog(GtkWidget* dialog, const std::string& title);

}  // namespace quavora::app::shell
