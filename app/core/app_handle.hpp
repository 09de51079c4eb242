#pragma once
// The application as the GUI-free code sees it. The shell implements it over GTK and WebKit;
// tests use FakeApp (core/testing/fake_app.hpp).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quavora::app {

struct AppPaths;
struct ManagedStates;
class ErrorReporter;
class Runtime;

// A webview window, looked up by label ("main", "measurement"). Calls made off the main
// thread are carried to it by the implementation.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<bool, std::string> is_visible() = 0;
  // Sends a script to the window's page without waiting for its result.
  virtual std::expected<void, std::string> evaluate_script(const std::string& script) = 0;
};

// Opens a URL or a path with the system's default handler.
class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  virtual std::expected<void, std::string> open(const std::string& target) = 0;
};

class AppHandle {
 public:
  using Json = nlohmann::ordered_json;
  using Listener = std::function<void(const Json& payload)>;
  using ListenerId = std::uint64_t;

  virtual ~AppHandle() = default;

  // An event to every page and to the backend's listeners of that name.
  virtual std::expected<void, std::string> emit(std::string_view event, const Json& payload) = 0;
  // An event to the pages of one window only.
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   const Json& payload) = 0;
  // Backend listeners of events sent with emit.
  virtual ListenerId listen(std::string event, Listener listener) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // Runs `work` on the main thread later; never waits for it.
  virtual std::expected<void, std::string> post_to_main(std::move_only_function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;

  // The open window with that label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Ends the event loop with `code` after the exit handling.
  virtual std::expected<void, std::string> request_exit(int code) = 0;

  virtual const AppPaths& paths() const = 0;
  virtual SystemOpener& opener() = 0;
  virtual ErrorReporter& error_reporter() = 0;
  virtual Runtime& runtime() = 0;
  virtual const ManagedStates& states() const = 0;
};

}  // namespace quavora::app
