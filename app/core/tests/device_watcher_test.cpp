// The device watcher's settle rule on a given clock, and its thread over a simulated
// subscription.
#include "core/device_watcher.hpp"
#include "quavora/testsupport/eventually.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/testing/fake_app.hpp"

namespace quavora::app {
namespace {

using testsupport::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = SettleDebouncer::Clock;

TEST(SettleDebouncer, OneSettlingPerBurstAfterHalfASecondOfQuiet) {
  // Each step hears a notification, or asks whether the burst has settled, at a time in ms.
  struct Step {
    enum { heard, settle } kind;
    int at_ms;
    bool settles = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a burst settles once, 0.5 s after its last notification",
       {{Step::heard, 0},
        {Step::heard, 4},
        {Step::heard, 9},
        {Step::settle, 508},
        {Step::settle, 509, true},
        {Step::settle, 600},
        {Step::settle, 60'000}}},
      {"two changes 0.3 s apart settle once, 0.5 s after the second",
       {{Step::heard, 0},
        {Step::settle, 300},
        {Step::heard, 300},
        {Step::settle, 500},
        {Step::settle, 799},
        {Step::settle, 800, true},
        {Step::settle, 2'000}}},
      {"two changes 0.8 s apart settle twice",
       {{Step::heard, 0},
        {Step::settle, 500, true},
        {Step::heard, 800},
        {Step::settle, 1'299},
        {Step::settle, 1'300, true},
        {Step::settle, 5'000}}},
      {"no change never settles", {{Step::settle, 0}, {Step::settle, 500}, {Step::settle, 3'600'000}}},
  };
  const Clock::time_point start{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettleDebouncer debouncer(500ms);
    for (const Step& step : c.steps) {
      const auto now = start + std::chrono::milliseconds(step.at_ms);
      if (step.kind == Step::heard) {
        debouncer.heard(now);
        EXPECT_EQ(debouncer.deadline(), now + 500ms);
      } else {
        EXPECT_EQ(debouncer.settle(now), step.settles) << "at " << step.at_ms << " ms";
      }
    }
    EXPECT_EQ(debouncer.deadline(), std::nullopt);
  }
}

// A subscription that the test fires, and that says when it has been ended.
struct SimulatedSubscription {
  std::mutex mutex;
  std::function<void()> notify;
  std::shared_ptr<bool> alive;

  SubscribeDeviceChanges subscribe() {
    return [this](std::function<void()> callback) -> std::expected<DeviceChangeSubscription, std::string> {
      std::lock_guard lock(mutex);
      notify = std::move(callback);
      alive = std::make_shared<bool>(true);
      return DeviceChangeSubscription(alive.get(), [this](void*) {
        std::lock_guard lock(mutex);
        *alive = false;
        notify = nullptr;
      });
    };
  }
  void fire() {
    std::lock_guard lock(mutex);
    if (notify) notify();
  }
  bool subscribed() {
    std::lock_guard lock(mutex);
    return alive && *alive;
  }
};

class DeviceWatcher : public ::testing::Test {
 protected:
  ~DeviceWatcher() override { fs::remove_all(root); }
  std::size_t events() const { return app.emitted().size(); }

  const fs::path root = fs::temp_directory_path() / ("quavora-device-watch-" + std::to_string(::getpid()));
  testing::FakeApp app{AppPaths::under(root)};
  SimulatedSubscription source;
};

TEST_F(DeviceWatcher, ABurstOfNotificationsBecomesOneBackendEvent) {
  auto watcher = AudioDeviceWatcher::start(app, source.subscribe(), {.quiet = 100ms});
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(eventually([&] { return source.subscribed(); }));
  std::thread([&] {
    for (int i = 0; i < 50; ++i) source.fire();  // from the audio system's own thread
  }).join();
  ASSERT_TRUE(eventually([&] { return events() == 1; }));
  const auto event = app.emitted().front();
  EXPECT_EQ(event.event, "native-backend-event");
  EXPECT_EQ(event.payload.dump(), R"({"event":"audioDevicesChanged","payload":null})");
  EXPECT_FALSE(event.label.has_value());

  source.fire();
  ASSERT_TRUE(eventually([&] { return events() == 2; }));
  watcher->reset();
  EXPECT_FALSE(source.subscribed()) << "the subscription ends with the watcher";
}

TEST_F(DeviceWatcher, AFailedSubscriptionIsIgnored) {
  const SubscribeDeviceChanges refuse =
      [](std::function<void()>) -> std::expected<DeviceChangeSubscription, std::string> {
    return std::unexpected(std::string("no audio server answers"));
  };
  auto watcher = AudioDeviceWatcher::start(app, refuse);
  ASSERT_TRUE(watcher) << watcher.error();
  watcher->reset();  // ends at once, having heard nothing
  EXPECT_EQ(events(), 0u);
}

TEST_F(DeviceWatcher, EndsWithABurstStillSettling) {
  auto watcher = AudioDeviceWatcher::start(app, source.subscribe(), {.quiet = std::chrono::hours(1)});
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(eventually([&] { return source.subscribed(); }));
  source.fire();
  watcher->reset();  // does not wait for the burst to settle
  EXPECT_EQ(events(), 0u);
}

}  // namespace
}  // namespace quavora::app
