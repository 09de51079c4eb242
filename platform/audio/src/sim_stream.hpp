#pragma once
// Simulated streams: the per-buffer schedule, the real-time runner thread, and the Stream handle.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quavora/common/named_thread.hpp"
#include "quavora/platform/audio.hpp"
#include "sim_bus.hpp"
#include "sim_clock.hpp"
#include "sim_description.hpp"
#include "sim_io.hpp"
#include "sim_plugins.hpp"

namespace quavora::audio::sim {

// The live side of a device, shared by the host and the device's streams.
struct DeviceLive {
  DeviceId id = 0;
  std::string uid;
  std::atomic<std::int64_t> lost_at{kNever};  // host time of the unplug
  const std::shared_ptr<LoopbackBus> bus = std::make_shared<LoopbackBus>();

  bool present(std::int64_t now_ns) const { return lost_at.load(std::memory_order_acquire) > now_ns; }
};

struct StreamParts {
  Direction direction = Direction::input;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t frames = 0;
  std::uint32_t latency_frames = 0;
  FaultsDesc faults;
  std::shared_ptr<DeviceLive> device;
  std::optional<InputSource> source;
  LoopbackBus::Writer bus_writer;
  std::shared_ptr<CaptureBuffer> capture;
  std::unique_ptr<WavSink> wav;
  std::shared_ptr<const PlugInDevice> plugin;  // IO goes through the plug-in's device
  std::unique_ptr<hal::DeviceIo> plugin_io;    // while playing
  InputCallback on_input;
  OutputCallback on_output;
  ErrorCallback on_error;
};

// One stream's schedule and callbacks. Events run on one thread at a time: the stream's runner
// thread, or the thread advancing the manual clock.
class StreamCore {
 public:
  StreamCore(std::shared_ptr<SimContext> context, StreamParts parts);

  // Starts the plug-in device's IO first, when the device has one.
  std::expected<void, std::string> start(std::int64_t now_ns);
  // Host time of the next event; kNever when nothing more will happen.
  std::int64_t next_event_ns() const;
  // Runs the next event if it is due by `now_ns`, the callback's time stamp.
  void fire(std::int64_t now_ns);
  // After it returns no callback runs; drops the callbacks and the sinks.
  void shutdown();

 private:
  void run_buffer(std::int64_t now_ns);
  void schedule();

  const std::shared_ptr<SimContext> context_;
  StreamParts parts_;
  std::vector<float> buffer_;
  const StreamError lost_error_;
  const StreamError other_error_;

  std::mutex run_mutex_;  // held while an event runs
  std::atomic<bool> stopped_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> error_reported_{false};
  std::atomic<std::int64_t> data_at_{kNever};
  std::int64_t start_ns_ = 0;
  std::int64_t start_sample_ = 0;
  std::int64_t next_buffer_ = 0;
  std::int64_t error_at_ = kNever;
};

// The paced thread of a playing stream on the real-time clock; waits for absolute deadlines.
class RealtimeRunner {
 public:
  ~RealtimeRunner() { stop(); }
  std::expected<void, std::string> start(std::shared_ptr<StreamCore> core);
  void stop();

 private:
  void run(StreamCore& core);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  NamedThread thread_;
};

class SimStream final : public Stream {
 public:
  SimStream(std::shared_ptr<SimContext> context, std::shared_ptr<StreamCore> core,
            std::shared_ptr<DeviceLive> device, std::optional<std::string> play_error);
  ~SimStream() override;
  std::expected<void, std::string> play() override;

 private:
  const std::shared_ptr<SimContext> context_;
  const std::shared_ptr<StreamCore> core_;
  const std::shared_ptr<DeviceLive> device_;
  const std::optional<std::string> play_error_;
  std::mutex mutex_;
  bool playing_ = false;
  RealtimeRunner runner_;
};

}  // namespace quavora::audio::sim
