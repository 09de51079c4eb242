#pragma once
// quavora-live's windows, webviews and event loop over GTK 3 and WebKitGTK, behind the
// application handle. GTK and WebKit are touched only on the thread that built the shell (the
// main thread); calls from other threads are posted there and never wait.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/command.hpp"
#include "core/managed_states.hpp"
#include "core/paths.hpp"
#include "shell/app_context.hpp"

namespace quavora::app::shell {

namespace testing {
class GuiProbe;
struct LiveSeam;
}

// What the shell serves the application handle from; owned by the caller and outliving the
// shell.
struct ShellParts {
  AppPaths paths;
  ManagedStates states;
  ErrorReporter& reporter;
  Runtime& runtime;
  SystemOpener& opener;
};

enum class RunEvent {
  ready,           // the loop runs and setup is done
  exit_requested,  // Quit, a signal or request_exit: the exit goes on
  exit,            // the loop has ended
};

// A request to a custom scheme, and the webview that made it.
struct SchemeRequest {
  std::string label;
  std::string uri;
  std::string path;
};
using SchemeHandler = std::function<PageResponse(const SchemeRequest&)>;

// A shell operation called by a page (its name has a dot, "dialog.open"): it runs on the main
// thread and answers through the responder, now or later.
struct OperationCall {
  std::string label;
  nlohmann::json args;
  Responder responder;
};
using ShellOperation = std::function<void(OperationCall)>;

// A webview window made at run time, such as the hidden measurement window.
struct WebviewSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  bool visible = false;
  // Runs in the top frame before the page's own scripts, after the bridge.
  std::string init_script;
};

struct ShellLimits {
  // Window moves and resizes are written to the window-state file once they have settled.
  std::chrono::milliseconds window_state_settle{500};
  // Command calls of one window waiting for their answer; further calls fail at once.
  std::size_t max_calls_in_progress = 1'000;
  // A binary answer crosses to the page in pieces of at most this many bytes, each one message,
  // so that no one message holds the page's thread for long (a custom voice's file may be 200 MB).
  std::size_t answer_piece_bytes = 2 * 1024 * 1024;
  // A popup menu answers the webview's last key or button press when that came at most this long
  // before the page asked for it: the menu's grab takes that press's time, and a right button
  // released just after its press chooses nothing. Older presses are not taken.
  std::chrono::milliseconds menu_trigger_age{1'000};
  // A close of the main window whose page holds unsaved input waits this long for the page to
  // take up the question; without an answer the window closes.
  std::chrono::milliseconds close_answer_wait{5'000};
};

class Shell final : public AppHandle {
 public:
  explicit Shell(ShellParts parts, ShellLimits limits = {});
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell() override;

  // Before build: the page calls go to `handler` (the dispatcher); names it does not handle go
  // to the shell's operations, and else are refused as unknown.
  void set_command_handler(std::function<bool(Call&)> handler);
  // A custom scheme besides the page scheme, registered secure and CORS-enabled at build.
  void add_scheme(std::string scheme, SchemeHandler handler);
  // A shell operation; a page calls it only where the context's permissions grant it.
  void add_operation(std::string name, ShellOperation operation);
  bool has_operation(std::string_view name) const;
  // Menu item ids of the application menu ("check_updates").
  void set_menu_handler(std::function<void(std::string_view id)> handler);
  void set_run_event_handler(std::function<void(RunEvent)> handler);

  // Opens the display and the web context; the error says why it cannot.
  std::expected<void, std::string> build(AppContext context);
  // After build, on the main thread: the main window (hidden) with its page, then `setup`,
  // then the ready event. An error of `setup` is returned as it is.
  std::expected<void, std::string> start(const std::function<std::expected<void, std::string>()>& setup);
  // start() once the loop runs, then the loop until an exit request; the exit code.
  std::expected<int, std::string> run(const std::function<std::expected<void, std::string>()>& setup);

  // Setup's pieces for the main window: the application menu and the title-bar drag strip.
  void install_app_menu();
  // On the main thread: the application menu in the pages' texts, and the toolkit in their
  // language and direction.
  void show_app_menu(const AppMenuLabels& labels);
  // Opens another webview window; fails when the label is taken.
  std::expected<void, std::string> open_window(const WebviewSpec& spec);
  // Ends the loop like an exit request, and asks the caller of run() to start the
  // application again.
  void request_restart();
  bool restart_requested() const;

  // AppHandle.
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const Json& payload) override;
  ListenerId listen(std::string event, Listener listener) override;
  void unlisten(ListenerId id) override;
  std::expected<void, std::string> post_to_main(std::move_only_function<void()> work) override;
  bool is_main_thread() const override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::expected<void, std::string> request_exit(int code) override;
  const AppPaths& paths() const override;
  SystemOpener& opener() override;
  ErrorReporter& error_reporter() override;
  Runtime& runtime() override;
  const ManagedStates& states() const override;

  struct Impl;

 private:
  friend class testing::GuiProbe;
  friend struct testing::LiveSeam;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quavora::app::shell
