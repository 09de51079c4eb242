// The X11 source on a private virtual display, with keys typed through XTest.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "quavora/platform/key_source.hpp"
#include "typist.hpp"

namespace quavora::platform {
namespace {

constexpr auto kSafetyBound = std::chrono::seconds(30);

struct Seen {
  std::string code;
  bool down;
  bool repeat;
  std::uint8_t modifiers;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* out) {
  *out << s.code << (s.down ? " down" : " up") << (s.repeat ? " repeat" : "") << " mods " << int(s.modifiers);
}

// Records what the source hands on, on the source's thread.
class Recorder {
 public:
  void started(bool ok) {
    std::lock_guard lock(mutex_);
    started_ = ok;
    changed_.notify_all();
  }
  void add(const KeyEvent& event) {
    std::lock_guard lock(mutex_);
    seen_.push_back(Seen{std::string(event.code), event.down, event.repeat, event.modifiers});
    changed_.notify_all();
  }
  template <class Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kSafetyBound, [&] { return done(started_, seen_); });
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> started_;
  std::vector<Seen> seen_;
};

TEST(X11KeySource, HandsOnPressesRepeatsAndReleasesWithTheirModifiersAndStopsWhenAsked) {
  testing::Typist typist;
  ASSERT_TRUE(typist.open());
  typist.repeat_rate(40, 20);
  Recorder recorder;
  const auto source = x11_key_source();
  std::jthread listener([&] {
    source->run(
        [&](std::expected<void, std::string> started) {
          EXPECT_TRUE(started) << started.error();
          recorder.started(started.has_value());
          return true;
        },
        [&](const KeyEvent& event) { recorder.add(event); });
  });
  // Stops the source however the test ends; the thread is joined after.
  const struct StopOnExit {
    KeySource& source;
    ~StopOnExit() { source.stop(); }
  } stop_on_exit{*source};
  ASSERT_TRUE(recorder.wait([](auto started, auto&) { return started.has_value(); }));

  ASSERT_TRUE(typist.key("Control_L", true));
  ASSERT_TRUE(typist.key("Shift_L", true));
  ASSERT_TRUE(typist.key("v", true));
  ASSERT_TRUE(recorder.wait([](auto, auto& seen) { return !seen.empty() && seen.back().repeat; }));
  ASSERT_TRUE(typist.key("v", false));
  ASSERT_TRUE(typist.key("Shift_L", false));
  ASSERT_TRUE(typist.key("Control_L", false));
  ASSERT_TRUE(typist.key("Alt_L", true));
  ASSERT_TRUE(typist.key("Super_L", true));
  ASSERT_TRUE(typist.key("Pause", true));  // a key without a name
  ASSERT_TRUE(typist.key("Pause", false));
  ASSERT_TRUE(typist.key("a", true));
  ASSERT_TRUE(typist.key("a", false));
  ASSERT_TRUE(typist.key("Super_L", false));
  ASSERT_TRUE(typist.key("Alt_L", false));
  ASSERT_TRUE(recorder.wait([](auto, auto& seen) { return !seen.empty() && !seen.back().down && seen.back().code == "AltLeft"; }))
      << [&] { auto s = recorder.seen(); std::string o; for (auto i = s.size() > 20 ? s.size() - 20 : 0; i < s.size(); ++i) o += ::testing::PrintToString(s[i]) + "; "; return o + std::to_string(s.size()); }();
  source->stop();
  listener.join();  // the source ends when asked

  std::vector<Seen> seen = recorder.seen();
  // The held V repeats as presses until it comes up; how often depends on the timing.
  const auto repeats = std::erase_if(seen, [](const Seen& s) { return s.repeat; });
  EXPECT_GE(repeats, 1u);
  constexpr std::uint8_t ctrl_shift = kModControl | kModShift;
  constexpr std::uint8_t alt_super = kModOption | kModCommand;
  const std::vector<Seen> expected = {
      {"ControlLeft", true, false, 0},
      {"ShiftLeft", true, false, kModControl},
      {"KeyV", true, false, ctrl_shift},
      {"KeyV", false, false, ctrl_shift},
      {"ShiftLeft", false, false, ctrl_shift},
      {"ControlLeft", false, false, kModControl},
      {"AltLeft", true, false, 0},
      {"MetaLeft", true, false, kModOption},
      {"", true, false, alt_super},
      {"", false, false, alt_super},
      {"KeyA", true, false, alt_super},
      {"KeyA", false, false, alt_super},
      {"MetaLeft", false, false, alt_super},
      {"AltLeft", false, false, kModOption},
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace quavora::platform
