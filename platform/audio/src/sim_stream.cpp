#include "sim_stream.hpp"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>

namespace quavora::audio::sim {

StreamCore::StreamCore(std::shared_ptr<SimContext> context, StreamParts parts)
    : context_(std::move(context)),
      parts_(std::move(parts)),
      buffer_(static_cast<std::size_t>(parts_.frames) * parts_.channels),
      lost_error_{StreamErrorKind::device_lost, std::string(kDeviceNotAvailableText)},
      other_error_{StreamErrorKind::other, parts_.faults.stream_error_text} {}

std::expected<void, std::string> StreamCore::start(std::int64_t now_ns) {
  std::lock_guard lock(run_mutex_);
  if (parts_.plugin && !parts_.plugin_io) {
    auto io = hal::DeviceIo::start(parts_.plugin->plugin, parts_.plugin->facts);
    if (!io) return std::unexpected(io.error());
    parts_.plugin_io = std::move(*io);
  }
  start_sample_ = ns_to_frames_ceil(std::max<std::int64_t>(0, now_ns - context_->epoch_ns), parts_.rate);
  start_ns_ = context_->epoch_ns + frames_to_ns(start_sample_, parts_.rate);
  if (parts_.faults.stream_error_after_ns) error_at_ = start_ns_ + *parts_.faults.stream_error_after_ns;
  next_buffer_ = 0;
  schedule();
  return {};
}

std::int64_t StreamCore::next_event_ns() const {
  if (stopped_.load(std::memory_order_acquire) || ended_.load(std::memory_order_acquire)) return kNever;
  std::int64_t next = std::min(data_at_.load(std::memory_order_acquire),
                               parts_.device->lost_at.load(std::memory_order_acquire));
  if (!error_reported_.load(std::memory_order_relaxed)) next = std::min(next, error_at_);
  return next;
}

void StreamCore::fire(std::int64_t now_ns) {
  std::lock_guard lock(run_mutex_);
  if (stopped_.load(std::memory_order_relaxed) || ended_.load(std::memory_order_relaxed)) return;
  const std::int64_t data_at = data_at_.load(std::memory_order_relaxed);
  const std::int64_t lost_at = parts_.device->lost_at.load(std::memory_order_acquire);
  if (lost_at <= now_ns && lost_at <= data_at) {
    ended_.store(true, std::memory_order_release);
    data_at_.store(kNever, std::memory_order_release);
    if (parts_.on_error) parts_.on_error(lost_error_);
    return;
  }
  if (!error_reported_.load(std::memory_order_relaxed) && error_at_ <= now_ns && error_at_ <= data_at) {
    error_reported_.store(true, std::memory_order_relaxed);
    if (parts_.on_error) parts_.on_error(other_error_);
    return;
  }
  if (data_at <= now_ns) run_buffer(now_ns);
}

void StreamCore::run_buffer(std::int64_t now_ns) {
  const std::int64_t frames = parts_.frames;
  const std::int64_t first = next_buffer_ * frames;
  const std::int64_t sample_time = start_sample_ + first;
  const std::int64_t epoch = context_->epoch_ns;

  TimestampFault fault = parts_.faults.timestamps;
  if (now_ns < start_ns_ + parts_.faults.timestamps_after_ns) fault = TimestampFault::none;
  std::optional<StreamInstant> callback;
  if (fault != TimestampFault::time_base) callback = StreamInstant{now_ns};
  const bool device_time = fault == TimestampFault::none;

  // The device's own sample time now, for the plug-in's IO cycle.
  const auto device_now = static_cast<double>(ns_to_frames_floor(now_ns - epoch, parts_.rate));
  if (parts_.direction == Direction::input) {
    if (parts_.plugin_io) {
      parts_.plugin_io->read(buffer_, static_cast<double>(sample_time), device_now);
    } else {
      parts_.source->fill(buffer_, first, sample_time);
    }
    InputTimestamps stamps{callback, std::nullopt};
    if (device_time) stamps.capture = StreamInstant{epoch + frames_to_ns(sample_time, parts_.rate)};
    if (parts_.on_input) parts_.on_input(std::span<const float>(buffer_), stamps);
  } else {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    const std::int64_t played_at = sample_time + frames + parts_.latency_frames;
    OutputTimestamps stamps{callback, std::nullopt};
    if (device_time) stamps.playback = StreamInstant{epoch + frames_to_ns(played_at, parts_.rate)};
    if (parts_.on_output) parts_.on_output(std::span<float>(buffer_), stamps);
    parts_.bus_writer.write(buffer_, played_at);
    if (parts_.plugin_io) parts_.plugin_io->write(buffer_, static_cast<double>(played_at), device_now);
    if (parts_.capture) parts_.capture->write(buffer_, played_at);
    if (parts_.wav) parts_.wav->write(buffer_, played_at);
  }
  ++next_buffer_;
  schedule();
}

// The time of buffer next_buffer_: an input buffer is delivered once its last frame (plus the
// device latency) is in, an output buffer is asked for when the previous one starts playing.
// Stalls push it to their end or skip it.
void StreamCore::schedule() {
  const std::int64_t frames = parts_.frames;
  const std::int64_t lead = parts_.direction == Direction::input ? frames + parts_.latency_frames : 0;
  for (;;) {
    std::int64_t at = context_->epoch_ns + frames_to_ns(start_sample_ + next_buffer_ * frames + lead, parts_.rate);
    bool skipped = false;
    for (const Stall& stall : parts_.faults.stalls) {
      const std::int64_t begin = start_ns_ + stall.at_ns;
      const std::int64_t end = begin + stall.duration_ns;
      if (at < begin || at >= end) continue;
      if (stall.skip) {
        skipped = true;
        break;
      }
      at = end;
    }
    if (!skipped) {
      data_at_.store(at, std::memory_order_release);
      return;
    }
    ++next_buffer_;
  }
}

// Called once the stream is off its runner and its clock, so only fire() can still be running.
void StreamCore::shutdown() {
  stopped_.store(true, std::memory_order_release);
  StreamParts released;
  {
    std::lock_guard lock(run_mutex_);
    released = std::move(parts_);
  }
  // `released` goes here, outside the lock: callbacks' captures and the WAV writer end now.
}

std::expected<void, std::string> RealtimeRunner::start(std::shared_ptr<StreamCore> core) {
  auto thread = NamedThread::spawn("quavora-sim-audio", [this, core = std::move(core)] { run(*core); });
  if (!thread) return std::unexpected("Could not start the audio thread: " + thread.error());
  thread_ = std::move(*thread);
  return {};
}

void RealtimeRunner::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  thread_.join();
}

void RealtimeRunner::run(StreamCore& core) {
  using Clock = std::chrono::steady_clock;
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // wake at the deadline, not up to 50 us after it
  for (;;) {
    const std::int64_t next = core.next_event_ns();
    {
      std::unique_lock lock(mutex_);
      const auto stopping = [this] { return stop_.load(std::memory_order_acquire); };
      if (next == kNever) {
        wake_.wait(lock, stopping);  // the stream has ended
      } else {
        wake_.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(next)), stopping);
      }
      if (stopping()) return;
    }
    // Everything due, late callbacks included, runs now.
    for (std::int64_t now = steady_now_ns(); core.next_event_ns() <= now; now = steady_now_ns()) {
      if (stop_.load(std::memory_order_acquire)) return;
      core.fire(now);
    }
  }
}

SimStream::SimStream(std::shared_ptr<SimContext> context, std::shared_ptr<StreamCore> core,
                     std::shared_ptr<DeviceLive> device, std::optional<std::string> play_error)
    : context_(std::move(context)), core_(std::move(core)), device_(std::move(device)),
      play_error_(std::move(play_error)) {}

SimStream::~SimStream() {
  runner_.stop();
  if (context_->kind == ClockKind::manual) context_->manual.remove(core_.get());
  core_->shutdown();
}

std::expected<void, std::string> SimStream::play() {
  std::lock_guard lock(mutex_);
  if (playing_) return {};
  if (play_error_) return std::unexpected(*play_error_);
  const std::int64_t now = context_->now_ns();
  if (!device_->present(now)) return std::unexpected(std::string(kDeviceNotAvailableText));
  if (auto started = core_->start(now); !started) return started;
  if (context_->kind == ClockKind::manual) {
    context_->manual.add(core_);
  } else if (auto started = runner_.start(core_); !started) {
    return started;
  }
  playing_ = true;
  return {};
}

}  // namespace quavora::audio::sim
