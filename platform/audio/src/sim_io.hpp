#pragma once
// What simulated input devices deliver and what simulated output devices do with what they
// are given. Everything is prepared when a stream is built; the per-buffer calls never allocate.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "quavora/common/named_thread.hpp"
#include "quavora/platform/audio_sim.hpp"
#include "sim_bus.hpp"
#include "sim_description.hpp"
#include "wav.hpp"

namespace quavora::audio::sim {

class InputSource {
 public:
  // `bus`: the looped-back output device's bus (loopback sources only; may be null: silence).
  static std::expected<InputSource, std::string> create(const SourceDesc& desc, std::uint32_t rate,
                                                        std::uint16_t channels,
                                                        std::shared_ptr<const LoopbackBus> bus);

  // Fills `out` (interleaved); `frame` is the stream's frame index of out[0] and `sample_time`
  // its device sample time.
  void fill(std::span<float> out, std::int64_t frame, std::int64_t sample_time) const;

 private:
  float tone(std::int64_t frame) const;

  SourceDesc::Kind kind_ = SourceDesc::Kind::silence;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
  double frequency_ = 0.0;
  double amplitude_ = 0.0;
  std::uint64_t seed_ = 0;
  std::int64_t on_frames_ = 0;
  std::int64_t period_frames_ = 1;
  std::shared_ptr<const WavData> wav_;
  std::int64_t wav_frames_ = 0;
  double wav_step_ = 1.0;  // file frames per stream frame
  bool loop_ = true;
  std::shared_ptr<const LoopbackBus> bus_;
};

// Preallocated in-memory recording of one output stream, read by tests while it runs.
class CaptureBuffer {
 public:
  CaptureBuffer(std::uint32_t rate, std::uint16_t channels, std::size_t max_frames);
  void write(std::span<const float> interleaved, std::int64_t sample_time);  // audio thread
  CapturedAudio snapshot() const;                                            // any thread

 private:
  const std::uint32_t rate_;
  const std::uint16_t channels_;
  const std::size_t max_frames_;
  std::vector<float> data_;
  std::atomic<std::int64_t> first_{0};
  std::atomic<std::size_t> frames_{0};
  std::atomic<std::uint64_t> dropped_{0};
  bool started_ = false;  // audio thread only
};

// Single-producer single-consumer ring of samples.
class SampleRing {
 public:
  explicit SampleRing(std::size_t min_capacity);
  // Both push all or nothing and return how many samples went in.
  std::size_t push(std::span<const float> samples);
  std::size_t push_zeros(std::size_t count);
  std::size_t pop(std::span<float> out);

 private:
  std::vector<float> data_;
  std::size_t mask_ = 0;
  std::atomic<std::size_t> head_{0};  // next to pop
  std::atomic<std::size_t> tail_{0};  // next to push
};

// Streams what one output stream plays into a Float32 WAV file through a writer thread.
class WavSink {
 public:
  static std::expected<std::unique_ptr<WavSink>, std::string> open(const std::string& path, std::uint32_t rate,
                                                                   std::uint16_t channels);
  // Writes what is still queued and completes the file.
  ~WavSink();
  void write(std::span<const float> interleaved, std::int64_t sample_time);  // audio thread

 private:
  WavSink(WavWriter writer, std::uint32_t rate, std::uint16_t channels);
  void drain();

  WavWriter writer_;
  const std::uint16_t channels_;
  SampleRing ring_;
  std::vector<float> chunk_;
  std::int64_t next_sample_time_ = 0;  // audio thread only
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  NamedThread thread_;
};

}  // namespace quavora::audio::sim
