// The audio-device watcher on a private PulseAudio daemon and a private PipeWire: real device
// changes, one event each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <string>

#include "core/device_watcher.hpp"
#include "core/testing/fake_app.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "shell/audio_device_changes.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PulseServer;
using testsupport::ServerKind;

constexpr auto kQuiet = 150ms;

class DeviceWatcherOnServer : public ::testing::TestWithParam<ServerKind> {};

TEST_P(DeviceWatcherOnServer, LoadingAndUnloadingASinkEachGiveOneEvent) {
  auto server =
      PulseServer::start({PulseServer::null_sink("desk", "Desk Speakers"), "set-default-sink desk"}, GetParam());
  if (!server) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(GetParam(), server.error());
  (*server)->export_client_env();
  const fs::path root = fs::temp_directory_path() / ("quavora-watch-pulse-" + std::to_string(::getpid()));
  app::testing::FakeApp app(AppPaths::under(root));

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<AppHandle::Json> events;
  app.listen("native-backend-event", [&](const AppHandle::Json& payload) {
    std::lock_guard lock(mutex);
    events.push_back(payload);
    changed.notify_all();
  });
  // The number of events once `count` have come, and then as many quiet periods again have
  // passed with no further notification settling.
  const auto events_after = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 30s, [&] { return events.size() >= count; });
    changed.wait_for(lock, 3 * kQuiet, [&] { return events.size() > count; });
    return events.size();
  };

  // The watcher subscribes on its own thread; the changes begin once it has.
  std::promise<bool> subscribed;
  const SubscribeDeviceChanges subscribe = [&, real = audio_system_device_changes()](std::function<void()> notify) {
    auto subscription = real(std::move(notify));
    subscribed.set_value(subscription.has_value());
    return subscription;
  };
  auto watcher = AudioDeviceWatcher::start(app, subscribe, {.quiet = kQuiet});
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(subscribed.get_future().get());

  // Loading a sink adds the sink and its monitor source, and unloading removes both: a burst
  // each.
  const auto loaded = (*server)->pactl({"load-module", "module-null-sink", "sink_name=dock"});
  ASSERT_TRUE(loaded) << loaded.error();
  const std::string module = loaded->substr(0, loaded->find('\n'));
  ASSERT_EQ(events_after(1), 1u);
  ASSERT_TRUE((*server)->pactl({"unload-module", module}));
  EXPECT_EQ(events_after(2), 2u);
  // A new default output is a change as well. PipeWire's session manager may have made the new
  // sink the default on its own (inside the burst above), so the default set is one it is not.
  ASSERT_TRUE((*server)->pactl({"load-module", "module-null-sink", "sink_name=hdmi"}));
  EXPECT_EQ(events_after(3), 3u);
  const auto current = (*server)->pactl({"get-default-sink"});
  ASSERT_TRUE(current) << current.error();
  const bool hdmi_is_default = current->substr(0, current->find('\n')) == "hdmi";
  std::string other;
  if (hdmi_is_default) {
    const auto sinks = (*server)->pactl({"list", "short", "sinks"});
    ASSERT_TRUE(sinks) << sinks.error();
    std::istringstream lines(*sinks);
    for (std::string line; other.empty() && std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string index, name;
      fields >> index >> name;
      if (!name.empty() && name != "hdmi") other = name;
    }
    ASSERT_FALSE(other.empty()) << *sinks;
  }
  ASSERT_TRUE((*server)->pactl({"set-default-sink", hdmi_is_default ? other : "hdmi"}));
  EXPECT_EQ(events_after(4), 4u) << "default was " << *current;

  watcher->reset();
  for (const auto& event : events) EXPECT_EQ(event.dump(), R"({"event":"audioDevicesChanged","payload":null})");
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Servers, DeviceWatcherOnServer, ::testing::Values(ServerKind::pulseaudio, ServerKind::pipewire),
                         [](const auto& info) { return testsupport::server_kind_name(info.param); });

}  // namespace
}  // namespace quavora::app::shell
