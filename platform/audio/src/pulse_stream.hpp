#pragma once
// A Float32 playback or record stream on one sink or source.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "pulse_connection.hpp"

namespace quavora::audio::pulse {

class PulseStream final : public Stream {
 public:
  // Connects a corked stream and waits until the server has set it up. With a fixed buffer size
  // the server is asked for that much latency (playback target length, record fragment size), but
  // never for less than it sustains on a busy machine (the floors in the source); the data
  // callbacks take whatever bursts the server asks for or delivers.
  static std::expected<std::unique_ptr<PulseStream>, std::string> build(std::shared_ptr<Connection> connection,
                                                                        const DeviceFacts& device,
                                                                        const StreamConfig& config,
                                                                        InputCallback on_input,
                                                                        OutputCallback on_output,
                                                                        ErrorCallback on_error);
  ~PulseStream() override;
  std::expected<void, std::string> play() override;
  std::uint64_t underruns() const override { return underruns_.load(std::memory_order_relaxed); }

 private:
  PulseStream(std::shared_ptr<Connection> connection, const DeviceFacts& device, const StreamConfig& config);

  static void on_state(pa_stream* stream, void* self);
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);
  static void on_write(pa_stream* stream, std::size_t bytes, void* self);
  static void on_underflow(pa_stream* stream, void* self);
  static void on_retry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);
  // Ends the stream as its device is gone; under the lock.
  void fail(StreamError error);
  // The granted buffer, for the log line written when the stream starts.
  std::string granted_text() const;

  const std::shared_ptr<Connection> connection_;
  const Direction direction_;
  const std::string device_name_;
  const bool sink_latency_heard_;
  const std::uint32_t rate_;
  const std::size_t frame_bytes_;
  const std::optional<std::uint32_t> asked_frames_;
  pa_stream* stream_ = nullptr;
  pa_time_event* retry_ = nullptr;  // offers the rest of a short write again (output only)
  InputCallback on_input_;
  OutputCallback on_output_;
  ErrorCallback on_error_;
  // Under the main-loop lock.
  bool playing_ = false;
  bool failed_ = false;
  StreamError failure_;
  std::uint64_t removal_watch_ = 0;
  std::atomic<std::uint64_t> underruns_{0};
};

}  // namespace quavora::audio::pulse
