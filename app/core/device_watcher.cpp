#include "core/device_watcher.hpp"

#include <system_error>

#include "core/app_handle.hpp"
#include "core/backend_events.hpp"
#include "quavora/common/log.hpp"

namespace quavora::app {

bool SettleDebouncer::settle(Clock::time_point now) {
  if (!deadline_ || now < *deadline_) return false;
  deadline_.reset();
  return true;
}

std::expected<std::unique_ptr<AudioDeviceWatcher>, std::string> AudioDeviceWatcher::start(
    AppHandle& app, const SubscribeDeviceChanges& subscribe, DeviceWatcherLimits limits) {
  std::unique_ptr<AudioDeviceWatcher> watcher(new AudioDeviceWatcher());
  // One waiting wake-up stands for any number of notifications: the watcher takes it no earlier
  // than the last of them, so the burst still settles after its last notification.
  auto [wake, wakes] = make_channel<Wake>(1);
  watcher->wake_ = std::move(wake);
  try {
    watcher->thread_ = std::thread(
        [raw = watcher.get(), &app, subscribe, wakes = std::move(wakes), limits]() mutable {
          raw->run(app, subscribe, std::move(wakes), limits);
        });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return watcher;
}

AudioDeviceWatcher::~AudioDeviceWatcher() {
  stopping_.store(true);
  (void)wake_.try_send(Wake{});  // a full channel wakes the thread just as well
  if (thread_.joinable()) thread_.join();
}

void AudioDeviceWatcher::run(AppHandle& app, const SubscribeDeviceChanges& subscribe, Receiver<Wake> wakes,
                             DeviceWatcherLimits limits) {
  using Clock = SettleDebouncer::Clock;
  DeviceChangeSubscription subscription;
  if (auto subscribed = subscribe([wake = wake_]() mutable { (void)wake.try_send(Wake{}); })) {
    subscription = std::move(*subscribed);
  } else {
    log::line("Audio device changes will go unnoticed: " + subscribed.error());
  }
  SettleDebouncer debouncer(limits.quiet);
  while (!stopping_.load()) {
    const auto deadline = debouncer.deadline();
    auto woken = deadline ? wakes.recv_until(*deadline) : wakes.recv();
    if (stopping_.load()) break;
    if (woken) {
      debouncer.heard(Clock::now());
    } else if (debouncer.settle(Clock::now())) {
      // A failed emission is ignored: the next change brings a new event.
      (void)emit_backend_event(app, {{"event", "audioDevicesChanged"}, {"payload", nullptr}});
    }
  }
}

}  // namespace quavora::app
