#include "pulse_stream.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <pulse/rtclock.h>

#include "quavora/common/log.hpp"

namespace quavora::audio::pulse {
namespace {

// The stream's latency as the server's timing reports it, signed, in nanoseconds; `with_sink`
// false leaves out what a playback stream's sink reports of its own (see DeviceFacts).
std::optional<std::int64_t> latency_ns(pa_stream* stream, bool with_sink = true) {
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &usec, &negative) != 0) return std::nullopt;
  auto ns = static_cast<std::int64_t>(usec) * 1000;
  if (negative != 0) ns = -ns;
  if (!with_sink) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr) return std::nullopt;
    // What is left is the stream's own buffer, which is never less than empty.
    ns = std::max<std::int64_t>(ns - static_cast<std::int64_t>(timing->sink_usec) * 1000, 0);
  }
  return ns;
}

// What the server is asked to buffer at least. Below about 10 ms of playback a PulseAudio sink
// under-runs whenever the machine is busy, and PipeWire grants whole quanta anyway; 5 ms of
// recording keeps the wake-ups few. After an under-run the playback buffer grows by half, up to
// the ceiling, until the server sustains it.
constexpr std::uint32_t kOutputFloorUs = 10'000;
constexpr std::uint32_t kInputFloorUs = 5'000;
constexpr std::uint32_t kOutputCeilingUs = 50'000;
// How soon the rest of a short write is offered again.
constexpr pa_usec_t kRetryUs = 1'000;

bool is_device_loss(int code) {
  return code == PA_ERR_KILLED || code == PA_ERR_NOENTITY || code == PA_ERR_CONNECTIONTERMINATED;
}

}  // namespace

PulseStream::PulseStream(std::shared_ptr<Connection> connection, const DeviceFacts& device, const StreamConfig& config)
    : connection_(std::move(connection)),
      direction_(device.direction),
      device_name_(device.description),
      sink_latency_heard_(device.sink_latency_heard),
      rate_(config.sample_rate),
      frame_bytes_(sizeof(float) * config.channels),
      asked_frames_(config.buffer_size.fixed_frames) {}

std::expected<std::unique_ptr<PulseStream>, std::string> PulseStream::build(std::shared_ptr<Connection> connection,
                                                                           const DeviceFacts& device,
                                                                           const StreamConfig& config,
                                                                           InputCallback on_input,
                                                                           OutputCallback on_output,
                                                                           ErrorCallback on_error) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  if (config.sample_format != SampleFormat::f32 || config.channels == 0 || config.channels > PA_CHANNELS_MAX ||
      !pa_sample_spec_valid(&spec) || config.buffer_size.fixed_frames == 0u) {
    return std::unexpected(std::string(kConfigNotSupportedText));
  }
  pa_channel_map map = device.map;
  if (map.channels != config.channels) pa_channel_map_init_extend(&map, config.channels, PA_CHANNEL_MAP_DEFAULT);

  connection->ask_realtime();
  // Declared before the lock, so that a failed stream is released after the lock is.
  std::unique_ptr<PulseStream> built(new PulseStream(connection, device, config));
  built->on_input_ = std::move(on_input);
  built->on_output_ = std::move(on_output);
  built->on_error_ = std::move(on_error);

  const auto held = connection->lock();
  if (!connection->alive()) return std::unexpected(std::string(kDeviceNotAvailableText));
  const bool output = device.direction == Direction::output;
  pa_stream* stream = pa_stream_new(connection->context(), output ? "Quavora output" : "Quavora input", &spec, &map);
  if (stream == nullptr) return std::unexpected(connection->error_text());
  built->stream_ = stream;
  pa_stream_set_state_callback(stream, &PulseStream::on_state, built.get());
  if (output) {
    // Disarmed until a short write.
    built->retry_ = pa_context_rttime_new(connection->context(), PA_USEC_INVALID, &PulseStream::on_retry, built.get());
    if (built->retry_ == nullptr) return std::unexpected(connection->error_text());
    pa_stream_set_write_callback(stream, &PulseStream::on_write, built.get());
    pa_stream_set_underflow_callback(stream, &PulseStream::on_underflow, built.get());
  } else {
    pa_stream_set_read_callback(stream, &PulseStream::on_read, built.get());
  }

  // Everything left to the server except the one length that sets the latency.
  pa_buffer_attr attr{.maxlength = static_cast<std::uint32_t>(-1),
                      .tlength = static_cast<std::uint32_t>(-1),
                      .prebuf = static_cast<std::uint32_t>(-1),
                      .minreq = static_cast<std::uint32_t>(-1),
                      .fragsize = static_cast<std::uint32_t>(-1)};
  // The device goes with the stream: a removed device ends it instead of moving it elsewhere.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                              PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
  if (const auto frames = config.buffer_size.fixed_frames) {
    const std::uint64_t floor = pa_usec_to_bytes(output ? kOutputFloorUs : kInputFloorUs, &spec);
    // (uint32_t)-1 would mean the server's default; the server caps what is left at its maximum.
    const std::size_t bytes = std::min<std::uint64_t>(std::max<std::uint64_t>(*frames * built->frame_bytes_, floor),
                                                      0xFFFF'FFFEu);
    (output ? attr.tlength : attr.fragsize) = static_cast<std::uint32_t>(bytes);
    flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY);
  }
  const int connected = output ? pa_stream_connect_playback(stream, device.name.c_str(), &attr, flags, nullptr, nullptr)
                               : pa_stream_connect_record(stream, device.name.c_str(), &attr, flags);
  if (connected < 0) return std::unexpected(connection->error_text());
  connection->wait_until([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    const int code = pa_context_errno(connection->context());
    if (is_device_loss(code) || !connection->alive()) return std::unexpected(std::string(kDeviceNotAvailableText));
    return std::unexpected(error_text(code));
  }
  auto watch = connection->watch_removal(device.direction, pa_stream_get_device_index(stream), [s = built.get()] {
    s->fail({StreamErrorKind::device_lost, std::string(kDeviceNotAvailableText)});
  });
  if (!watch) return std::unexpected(watch.error());
  built->removal_watch_ = *watch;
  return built;
}

PulseStream::~PulseStream() {
  if (stream_ == nullptr) return;
  const auto held = connection_->lock();
  // Once these are cleared under the lock, no callback of this stream runs any more.
  if (removal_watch_ != 0) connection_->end_removal_watch(removal_watch_);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
  if (retry_ != nullptr) pa_threaded_mainloop_get_api(connection_->loop())->time_free(retry_);
  if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

std::expected<void, std::string> PulseStream::play() {
  std::string granted;
  {
    const auto held = connection_->lock();
    if (failed_) return std::unexpected(failure_.text);
    if (playing_) return {};
    int outcome = -1;
    pa_operation* operation = pa_stream_cork(
        stream_, 0, [](pa_stream*, int success, void* out) { *static_cast<int*>(out) = success; }, &outcome);
    if (!connection_->wait(operation) || outcome != 1) {
      return std::unexpected(failed_ ? failure_.text : connection_->error_text());
    }
    // Set only now: a failure while uncorking is play()'s to report, not the error callback's.
    playing_ = true;
    granted = granted_text();
  }
  log::line(granted);
  return {};
}

std::string PulseStream::granted_text() const {
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
  const std::uint32_t bytes = attr == nullptr ? 0 : direction_ == Direction::output ? attr->tlength : attr->fragsize;
  const std::size_t frames = bytes / frame_bytes_;
  char text[160];
  std::snprintf(text, sizeof text, "%s stream on %s: %zu frames (%.1f ms) granted for %s",
                direction_ == Direction::output ? "output" : "input", device_name_.c_str(), frames,
                static_cast<double>(frames) * 1000.0 / rate_,
                asked_frames_ ? (std::to_string(*asked_frames_) + " asked").c_str() : "the server's default");
  return text;
}

void PulseStream::fail(StreamError error) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(error);
  if (playing_ && on_error_) on_error_(failure_);
}

void PulseStream::on_state(pa_stream* stream, void* self) {
  auto& s = *static_cast<PulseStream*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    const int code = pa_context_errno(s.connection_->context());
    s.fail(is_device_loss(code) || !s.connection_->alive()
               ? StreamError{StreamErrorKind::device_lost, std::string(kDeviceNotAvailableText)}
               : StreamError{StreamErrorKind::other, error_text(code)});
  }
  pa_threaded_mainloop_signal(s.connection_->loop(), 0);
}

void PulseStream::on_underflow(pa_stream* stream, void* self) {
  auto& s = *static_cast<PulseStream*>(self);
  if (!s.playing_) return;
  s.underruns_.fetch_add(1, std::memory_order_relaxed);
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
  if (granted == nullptr || spec == nullptr) return;
  const auto ceiling = static_cast<std::uint32_t>(pa_usec_to_bytes(kOutputCeilingUs, spec));
  if (granted->tlength >= ceiling) return;
  pa_buffer_attr attr = *granted;
  const std::size_t frame = pa_frame_size(spec);
  attr.tlength = std::min(ceiling, static_cast<std::uint32_t>((granted->tlength * 3 / 2) / frame * frame));
  attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  if (pa_operation* operation = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr)) pa_operation_unref(operation);
}

void PulseStream::on_write(pa_stream* stream, std::size_t bytes, void* self) {
  auto& s = *static_cast<PulseStream*>(self);
  while (bytes >= s.frame_bytes_) {
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) return;
    size = std::min(size, bytes);
    size -= size % s.frame_bytes_;
    if (size == 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    // Silence until play(), after a failure, and wherever the callback writes nothing.
    std::memset(data, 0, size);
    std::size_t frames = size / s.frame_bytes_;
    if (s.playing_ && !s.failed_ && s.on_output_) {
      OutputTimestamps stamps;
      stamps.callback = StreamInstant::now();
      // The time until a sample written now is heard.
      if (const auto latency = latency_ns(stream, s.sink_latency_heard_)) stamps.playback = StreamInstant{stamps.callback->ns + *latency};
      stamps.frames_written = &frames;
      s.on_output_(std::span<float>(static_cast<float*>(data), size / sizeof(float)), stamps);
    }
    // A short write owes the server the rest, which it does not ask for again: it is offered to
    // the callback once more shortly, while the server plays on from its buffer.
    const std::size_t written = std::min(frames * s.frame_bytes_, size);
    if (written < size) {
      pa_context_rttime_restart(s.connection_->context(), s.retry_, pa_rtclock_now() + kRetryUs);
    }
    if (written == 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    if (pa_stream_write(stream, data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0 || written < size) return;
    bytes -= size;
  }
}

void PulseStream::on_retry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto& s = *static_cast<PulseStream*>(self);
  pa_context_rttime_restart(s.connection_->context(), s.retry_, PA_USEC_INVALID);
  const std::size_t owed = pa_stream_writable_size(s.stream_);
  if (owed != static_cast<std::size_t>(-1) && owed >= s.frame_bytes_) on_write(s.stream_, owed, self);
}

void PulseStream::on_read(pa_stream* stream, std::size_t, void* self) {
  auto& s = *static_cast<PulseStream*>(self);
  for (;;) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
    if (data != nullptr && s.playing_ && !s.failed_ && s.on_input_) {  // no data: a hole in the recording
      InputTimestamps stamps;
      stamps.callback = StreamInstant::now();
      // The age of the oldest unread sample, which is the first of this fragment.
      if (const auto latency = latency_ns(stream)) {
        stamps.capture = StreamInstant{stamps.callback->ns - std::max<std::int64_t>(*latency, 0)};
      }
      const std::size_t samples = (size - size % s.frame_bytes_) / sizeof(float);
      s.on_input_(std::span<const float>(static_cast<const float*>(data), samples), stamps);
    }
    pa_stream_drop(stream);
  }
}

}  // namespace quavora::audio::pulse
