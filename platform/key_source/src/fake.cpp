#include <chrono>

#include "quavora/platform/key_source_fake.hpp"

namespace quavora::platform {
namespace {

// Far beyond any step of a test: only a broken test meets it.
constexpr auto kSafetyBound = std::chrono::seconds(30);

}  // namespace

class FakeKeyboard::Source final : public KeySource {
 public:
  explicit Source(std::shared_ptr<FakeKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}

  void run(const StartReport& report, const Sink& sink) override {
    FakeKeyboard& k = *keyboard_;
    std::unique_lock lock(k.mutex_);
    ++k.runs_;
    const Start how = k.start_;
    const std::string failure = k.failure_;
    switch (how) {
      case Start::fail:
        lock.unlock();
        report(std::unexpected(failure));
        return;
      case Start::end_silently:
        return;
      case Start::hang:
        k.changed_.wait(lock, [this] { return stopped_; });
        return;
      case Start::listen:
        break;
    }
    ++k.listening_;  // counted from the report on
    lock.unlock();
    const bool listen = report({});
    lock.lock();
    while (listen) {
      k.changed_.wait(lock, [&] { return stopped_ || !k.keys_.empty(); });
      if (stopped_) break;
      const Key key = std::move(k.keys_.front());
      k.keys_.pop_front();
      lock.unlock();
      sink(KeyEvent{.code = key.code, .down = key.down, .repeat = key.repeat, .modifiers = key.modifiers});
      lock.lock();
      ++k.handled_;
      k.changed_.notify_all();
    }
    --k.listening_;
  }

  void stop() override {
    std::lock_guard lock(keyboard_->mutex_);
    stopped_ = true;
    keyboard_->changed_.notify_all();
  }

 private:
  std::shared_ptr<FakeKeyboard> keyboard_;
  bool stopped_ = false;  // guarded by the keyboard's mutex
};

void FakeKeyboard::start_as(Start how, std::string failure) {
  std::lock_guard lock(mutex_);
  start_ = how;
  failure_ = std::move(failure);
}

std::unique_ptr<KeySource> FakeKeyboard::make_source() { return std::make_unique<Source>(shared_from_this()); }

bool FakeKeyboard::type(std::string code, bool down, std::uint8_t modifiers, bool repeat) {
  std::unique_lock lock(mutex_);
  if (listening_ == 0) return false;
  keys_.push_back(Key{std::move(code), down, modifiers, repeat});
  const std::uint64_t ticket = ++typed_;
  changed_.notify_all();
  return changed_.wait_for(lock, kSafetyBound, [&] { return handled_ >= ticket; });
}

int FakeKeyboard::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

int FakeKeyboard::listening() const {
  std::lock_guard lock(mutex_);
  return listening_;
}

}  // namespace quavora::platform
