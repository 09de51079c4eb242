#pragma once
// Output streams of the engine: the queue an owner thread fills, the device callback that
// plays it, and the device-loss channel.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/live_stats.hpp"
#include "audio/sample_queue.hpp"
#include "quavora/common/channel.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/soundboard/mixer.hpp"

namespace quavora::engine {

class SincResampler;

using soundboard::OutputRole;

// Holds the sending end of a device-loss channel for a stream's error callback.
struct DeviceLossCell {
  std::mutex mutex;
  Sender<std::string> sender;
};

// What ends a pipeline whose input stream reported `error`.
std::string input_stream_error_text(std::string_view error);

// The error callbacks of input and output streams: one message at most waits, never blocking.
void on_input_stream_error(DeviceLossCell& cell, std::string_view error);
void on_output_stream_error(DeviceLossCell& cell, std::string_view error);

// What the output callback and the pushing side share.
struct OutputShared {
  OutputShared(std::size_t max_samples, std::size_t max_block) : queue(max_samples, max_block) {}
  SampleQueue queue;
  std::atomic<std::uint64_t> underruns{0};
  // The fewest samples left queued after a buffer was played, since the pushing side last took it
  // (kNoLowWater: no buffer played since).
  static constexpr std::uint64_t kNoLowWater = ~std::uint64_t{0};
  std::atomic<std::uint64_t> low_water{kNoLowWater};
  // Samples that playing starts with once the buffer asked for is taken; the callback sets it
  // from its start threshold, a drift corrector raises it while the queue runs dry.
  std::atomic<std::uint64_t> start_threshold{0};
};

// Holds the queue at its target while audio plays: the margin left after the device's buffers
// (the low water) is compared with the target twice a second, and the queue is drained or filled
// by playing the audio up to 0.5 % faster or slower (cubic interpolation; no cut, no repeat).
// Without a correction it passes samples through unchanged. The target is the start threshold,
// raised by one device period (at least 2 ms; up to 10 ms more) each time the queue runs dry, and
// lowered again by 2 ms after each 30 s without running dry: the margin the machine and the
// server's scheduling need, found while it runs.
class DriftCorrector {
 public:
  DriftCorrector(std::uint32_t rate, std::uint64_t target_samples)
      : rate_(rate), base_(target_samples), target_(target_samples), calm_(30ull * rate), window_(rate / 2) {}
  // Notes the callback's low-water mark after `pushed` samples were queued, the count of times
  // the queue ran dry so far and the frames of the device's last callback; returns the target.
  std::uint64_t observe(std::uint64_t low_water, std::size_t pushed, std::uint64_t dry_runs, std::uint64_t period);
  // `in` played at the current speed, into `out` (cleared first).
  void process(std::span<const float> in, std::vector<float>& out);
  double speed() const { return step_; }

 private:
  void shift(float next);

  std::uint32_t rate_;
  std::uint64_t base_;
  std::uint64_t target_;
  std::uint64_t dry_runs_ = 0;
  std::uint64_t calm_;          // samples pushed since the queue last ran dry or the target fell
  std::uint64_t window_;        // samples between two decisions
  std::uint64_t since_ = 0;     // samples pushed since the last decision
  std::uint64_t lowest_ = OutputShared::kNoLowWater;
  double step_ = 1.0;           // input samples per output sample
  double phase_ = 0.0;          // position of the next output sample after history_[1]
  float history_[3] = {0.0f, 0.0f, 0.0f};  // the last three input samples, oldest first
  bool interpolating_ = false;
};

// The output callback of every engine output stream; runs on the audio thread.
class OutputCallback {
 public:
  // `hand_over_frames`: the length of the fades of a hand-over (OutputStats), 0 for none.
  OutputCallback(std::shared_ptr<OutputShared> shared, std::shared_ptr<OutputStats> stats,
                 std::uint64_t start_threshold_frames, std::uint16_t channels, std::uint32_t fade_frames,
                 OutputRole role, std::uint32_t hand_over_frames = 0);
  void operator()(std::span<float> buffer, const audio::OutputTimestamps& stamps);

  OutputRole role() const { return role_; }
  // The soundboard mixer of the stream, run after the voice is written.
  void attach_mixer(std::shared_ptr<soundboard::OutputMixer> mixer) { mixer_ = std::move(mixer); }

 private:
  // The stream's part in a hand-over: silent, fading in, playing, fading out, silent again.
  enum class Air : std::uint8_t { waiting, rising, on, falling, off };
  void apply_air(std::span<float> buffer);

  std::shared_ptr<OutputShared> shared_;
  std::shared_ptr<OutputStats> stats_;
  std::uint16_t channels_;
  std::uint32_t fade_;
  OutputRole role_;
  std::shared_ptr<soundboard::OutputMixer> mixer_;
  bool primed_ = false;
  std::uint32_t fade_in_;  // the first playback fades in too
  Air air_;
  std::uint32_t hand_over_;
  std::uint32_t air_position_ = 0;  // frames into the current fade
};

struct OutputStage {
  std::unique_ptr<audio::Stream> stream;  // stopped first when the stage goes (see the destructor)
  Receiver<std::string> device_loss;
  std::shared_ptr<OutputShared> shared;
  std::shared_ptr<OutputStats> stats;
  std::unique_ptr<SincResampler> resampler;  // source rate to device rate, when they differ
  std::uint32_t device_rate = 0;
  std::uint64_t queue_cap = 0;
  std::vector<float> scratch;
  std::vector<float> corrected;
  std::optional<DriftCorrector> drift;  // set by the owners that hold the queue at its threshold

  OutputStage();
  OutputStage(OutputStage&&) noexcept;
  OutputStage& operator=(OutputStage&&) noexcept;
  ~OutputStage();
  // Both kinds of silence: the queue running dry, and the device finding the stream's buffer empty.
  std::uint64_t underruns() const {
    return shared->underruns.load(std::memory_order_relaxed) + (stream ? stream->underruns() : 0);
  }
};

std::expected<OutputStage, std::string> open_output_stream(audio::AudioHost& host, audio::DeviceId device,
                                                           std::uint32_t source_rate, double start_threshold_ms,
                                                           std::shared_ptr<OutputStats> stats, OutputRole role,
                                                           double buffer_ms);

// Looks the device up by name as an output, then opens it.
std::expected<OutputStage, std::string> open_named_output(audio::AudioHost& host, std::string_view name,
                                                          std::uint32_t source_rate, double start_threshold_ms,
                                                          std::shared_ptr<OutputStats> stats, OutputRole role,
                                                          double buffer_ms);

// Queues a block (resampled to the device rate); during silence the queue is pulled toward
// `target_ms` (or the drift corrector's target, when larger), while sound plays the drift
// corrector holds it at its target. Returns the time in ms until the block's first frame is
// heard: the device's latency, the wait for its next callback and the queue before the block.
double push_output_block(OutputStage& stage, std::span<const float> samples, bool silent, double target_ms);

// Buffer durations of the engine's streams.
inline constexpr double kLiveBufferMs = 10.0;
inline constexpr double kEffectsBufferMs = 1.3333333333333333;

}  // namespace quavora::engine
