#include "core/testing/fake_app.hpp"

namespace quavora::app::testing {

std::expected<void, std::string> FakeWindow::show() {
  std::lock_guard lock(mutex_);
  visible_ = true;
  calls_.push_back("show");
  return {};
}

std::expected<void, std::string> FakeWindow::unminimize() {
  std::lock_guard lock(mutex_);
  calls_.push_back("unminimize");
  return {};
}

std::expected<void, std::string> FakeWindow::set_focus() {
  std::lock_guard lock(mutex_);
  calls_.push_back("set_focus");
  return {};
}

std::expected<void, std::string> FakeWindow::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
  calls_.push_back("hide");
  return {};
}

std::expected<bool, std::string> FakeWindow::is_visible() {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::expected<void, std::string> FakeWindow::evaluate_script(const std::string& script) {
  std::lock_guard lock(mutex_);
  if (script_error_) return std::unexpected(*script_error_);
  scripts_.push_back(script);
  return {};
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

void FakeWindow::fail_scripts(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  script_error_ = std::move(error);
}

std::expected<void, std::string> FakeOpener::open(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (error_) return std::unexpected(*error_);
  opened_.push_back(target);
  return {};
}

std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void FakeOpener::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

namespace {
thread_local bool tl_draining_main = false;
}  // namespace

FakeApp::FakeApp(AppPaths paths, RuntimeLimits limits)
    : paths_(std::move(paths)), states_(make_managed_states()), runtime_(std::make_unique<Runtime>(limits)) {}

FakeApp::~FakeApp() { runtime_.reset(); }

std::expected<void, std::string> FakeApp::emit(std::string_view event, const Json& payload) {
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    if (emit_error_) return std::unexpected(*emit_error_);
    emitted_.push_back({std::nullopt, std::string(event), payload});
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) targets.push_back(entry.second);
    }
  }
  for (const auto& listener : targets) listener(payload);
  return {};
}

std::expected<void, std::string> FakeApp::emit_to(std::string_view label, std::string_view event,
                                                  const Json& payload) {
  std::lock_guard lock(mutex_);
  if (emit_error_) return std::unexpected(*emit_error_);
  emitted_.push_back({std::string(label), std::string(event), payload});
  return {};
}

AppHandle::ListenerId FakeApp::listen(std::string event, Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void FakeApp::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

std::expected<void, std::string> FakeApp::post_to_main(std::move_only_function<void()> work) {
  std::lock_guard lock(mutex_);
  main_queue_.push_back(std::move(work));
  return {};
}

bool FakeApp::is_main_thread() const { return tl_draining_main; }

std::shared_ptr<Window> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::expected<void, std::string> FakeApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
  return {};
}

std::vector<EmittedEvent> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

void FakeApp::fail_emits(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  emit_error_ = std::move(error);
}

std::size_t FakeApp::drain_main() {
  std::size_t ran = 0;
  tl_draining_main = true;
  for (;;) {
    std::move_only_function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) break;
      work = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    work();
    ++ran;
  }
  tl_draining_main = false;
  return ran;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto window = std::make_shared<FakeWindow>();
  windows_[label] = window;
  return window;
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

std::optional<int> FakeApp::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void AnswerSlot::put(Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  ready_.notify_all();
}

bool AnswerSlot::answered() const {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

Outcome AnswerSlot::wait() const {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, std::chrono::seconds(60), [this] { return outcome_.has_value(); })) {
    return std::unexpected("test: no answer");
  }
  return *outcome_;
}

std::pair<Call, std::shared_ptr<AnswerSlot>> page_call(std::string command, std::string arguments, std::string label,
                                                       std::optional<std::string> address) {
  auto slot = std::make_shared<AnswerSlot>();
  Call call{.command = std::move(command),
            .label = std::move(label),
            .page_address = std::move(address),
            .arguments = std::move(arguments),
            .responder = Responder([slot](Outcome outcome) { slot->put(std::move(outcome)); })};
  return {std::move(call), slot};
}

AppPaths::Env env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace quavora::app::testing
