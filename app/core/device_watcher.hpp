#pragma once
// The audio-device change watcher: the audio system's change notifications, settled into one
// "audioDevicesChanged" backend event per burst.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "quavora/common/channel.hpp"

namespace quavora::app {

class AppHandle;

// Waits out a burst of notifications: it settles once `quiet` has passed without one. Time is
// given to it, never read.
class SettleDebouncer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SettleDebouncer(Clock::duration quiet) : quiet_(quiet) {}

  // A notification arrived at `now`.
  void heard(Clock::time_point now) { deadline_ = now + quiet_; }
  // When the pending burst settles; none while nothing is pending.
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // True once per burst, at or after its deadline.
  bool settle(Clock::time_point now);

 private:
  Clock::duration quiet_;
  std::optional<Clock::time_point> deadline_;
};

// The audio system's device-change subscription: it calls `notify` (on any thread, which must
// return at once) until the handle it returns is gone. The error says why it could not
// subscribe.
using DeviceChangeSubscription = std::shared_ptr<void>;
using SubscribeDeviceChanges =
    std::function<std::expected<DeviceChangeSubscription, std::string>(std::function<void()> notify)>;

struct DeviceWatcherLimits {
  std::chrono::milliseconds quiet{500};
};

class AudioDeviceWatcher {
 public:
  // Starts the watcher thread, which subscribes first: the caller never waits for the audio
  // system. A failed subscription is only logged (the watcher then hears nothing); the error is
  // the thread's failure to start.
  static std::expected<std::unique_ptr<AudioDeviceWatcher>, std::string> start(AppHandle& app,
                                                                              const SubscribeDeviceChanges& subscribe,
                                                                              DeviceWatcherLimits limits = {});
  AudioDeviceWatcher(const AudioDeviceWatcher&) = delete;
  AudioDeviceWatcher& operator=(const AudioDeviceWatcher&) = delete;
  // Ends the thread and its subscription; an event not yet settled is dropped.
  ~AudioDeviceWatcher();

 private:
  struct Wake {};
  AudioDeviceWatcher() = default;
  void run(AppHandle& app, const SubscribeDeviceChanges& subscribe, Receiver<Wake> wakes, DeviceWatcherLimits limits);

  Sender<Wake> wake_;  // the subscription's notifications and the stop request
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quavora::app
