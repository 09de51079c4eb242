#pragma once
// A keyboard for tests. The sources it makes start as the test says; keys typed on it reach the
// listening source's sink on that source's own thread, and `type` returns once the sink has
// handled the key.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "quavora/platform/key_source.hpp"

namespace quavora::platform {

class FakeKeyboard : public std::enable_shared_from_this<FakeKeyboard> {
 public:
  enum class Start {
    listen,        // reports success and listens until stopped
    fail,          // reports the failure text
    hang,          // reports nothing until stopped
    end_silently,  // returns without reporting
  };

  // How the sources made from now on start.
  void start_as(Start how, std::string failure = {});
  std::unique_ptr<KeySource> make_source();

  // Hands a key to the listening source and waits until its sink returned; false when no source
  // listens.
  bool type(std::string code, bool down, std::uint8_t modifiers = 0, bool repeat = false);
  // Sources whose run has begun, and those listening now.
  int runs() const;
  int listening() const;

 private:
  class Source;
  struct Key {
    std::string code;
    bool down;
    std::uint8_t modifiers;
    bool repeat;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Start start_ = Start::listen;
  std::string failure_;
  std::deque<Key> keys_;
  std::uint64_t typed_ = 0;
  std::uint64_t handled_ = 0;
  int runs_ = 0;
  int listening_ = 0;
};

}  // namespace quavora::platform
