#pragma once
// An application handle for tests: records emitted events, keeps posted main-thread work until
// the test drains it, holds fake windows and a fake opener, and runs a real (small) runtime.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/command.hpp"
#include "core/error_reporter.hpp"
#include "core/managed_states.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"

namespace quavora::app::testing {

class FakeWindow final : public Window {
 public:
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> hide() override;
  std::expected<bool, std::string> is_visible() override;
  std::expected<void, std::string> evaluate_script(const std::string& script) override;

  std::vector<std::string> calls() const;    // "show", "unminimize", "set_focus", "hide"
  std::vector<std::string> scripts() const;
  void fail_scripts(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  bool visible_ = false;
  std::vector<std::string> calls_;
  std::vector<std::string> scripts_;
  std::optional<std::string> script_error_;
};

class FakeOpener final : public SystemOpener {
 public:
  std::expected<void, std::string> open(const std::string& target) override;
  std::vector<std::string> opened() const;
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> error_;
};

struct EmittedEvent {
  std::optional<std::string> label;  // none: to every page
  std::string event;
  AppHandle::Json payload;
};

class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(AppPaths paths, RuntimeLimits limits = {.async_workers = 2, .max_blocking_threads = 16,
                                                            .blocking_keep_alive = std::chrono::seconds(10)});
  ~FakeApp() override;

  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const Json& payload) override;
  ListenerId listen(std::string event, Listener listener) override;
  void unlisten(ListenerId id) override;
  std::expected<void, std::string> post_to_main(std::move_only_function<void()> work) override;
  bool is_main_thread() const override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::expected<void, std::string> request_exit(int code) override;
  const AppPaths& paths() const override { return paths_; }
  SystemOpener& opener() override { return opener_; }
  ErrorReporter& error_reporter() override { return reporter_; }
  Runtime& runtime() override { return *runtime_; }
  const ManagedStates& states() const override { return states_; }

  // Test controls.
  std::vector<EmittedEvent> emitted() const;
  void fail_emits(std::optional<std::string> error);
  // Runs the posted main-thread work on the calling thread; returns how many closures ran.
  std::size_t drain_main();
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  void remove_window(const std::string& label);
  std::optional<int> exit_requested() const;
  FakeOpener& fake_opener() { return opener_; }
  void set_error_reporter(ErrorReporter reporter) { reporter_ = std::move(reporter); }

 private:
  AppPaths paths_;
  ManagedStates states_;
  FakeOpener opener_;
  ErrorReporter reporter_;
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> emitted_;
  std::optional<std::string> emit_error_;
  std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
  ListenerId next_listener_ = 1;
  std::deque<std::move_only_function<void()>> main_queue_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::optional<int> exit_code_;
  std::unique_ptr<Runtime> runtime_;  // last member: its tasks may still use the others
};

// The answer of one call, awaited by the test.
class AnswerSlot {
 public:
  void put(Outcome outcome);
  bool answered() const;
  // Waits for the answer (a generous safety bound keeps a broken test from hanging).
  Outcome wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  std::optional<Outcome> outcome_;
};

// An environment that holds exactly these variables.
AppPaths::Env env_of(std::map<std::string, std::string> values);

// A call as the main page would send it (or from `label` at `address`).
std::pair<Call, std::shared_ptr<AnswerSlot>> page_call(std::string command, std::string arguments,
                                                       std::string label = "main",
                                                       std::optional<std::string> address = "quavo://localhost/");

}  // namespace quavora::app::testing
