#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quavora/platform/pitch_kit.hpp"

namespace quavora::platform {
namespace {

using RubberBand::RubberBandStretcher;

constexpr std::size_t kSampleRate = 48000;
constexpr std::size_t kShortWindowMaxBlock = 2048;  // blocks up to ~43 ms take the single short window
constexpr std::size_t kCalibrationSamples = kSampleRate;

double semitones_to_ratio(double semitones) { return std::exp2(semitones / 12.0); }

// Rubber Band's finer engine in real-time mode. Input is staged and handed over in the pieces the
// stretcher asks for, so it sees the same calls however the caller cuts the stream. Its output is
// kept aligned with the input (start padding in, start delay dropped) and written into a ring
// `reserve` samples ahead of the read position, so every call returns as many samples as it takes
// with one fixed delay. `reserve` is the largest backlog seen when fed one sample at a time,
// measured once on the configured stretcher.
class RubberBandKit final : public PitchKit {
 public:
  explicit RubberBandKit(std::size_t block_samples)
      : stretcher_(kSampleRate, 1, options(block_samples)), staging_(kPitchKitMaxProcess), scratch_(kPitchKitMaxProcess) {
    stretcher_.setMaxProcessSize(kPitchKitMaxProcess);
  }

  void set_transpose_semitones(float semitones, float /*tonality_limit*/) override {
    pitch_ = semitones_to_ratio(semitones);
    stretcher_.setPitchScale(pitch_);
    apply_formant();
  }

  void set_formant_semitones(float semitones, bool compensate_pitch) override {
    formant_ = semitones_to_ratio(semitones);
    compensate_ = compensate_pitch;
    apply_formant();
  }

  void set_formant_base(float /*base*/) override {}

  std::size_t input_latency() override {
    prepare();
    return reserve_;
  }

  std::size_t output_latency() override {
    prepare();
    return 0;
  }

  void process(std::span<const float> in, std::span<float> out) override {
    prepare();
    push(in);
    for (float& y : out) {
      y = ring_[read_ & mask_];
      ring_[read_ & mask_] = 0.0f;
      ++read_;
    }
  }

 private:
  static RubberBandStretcher::Options options(std::size_t block_samples) {
    RubberBandStretcher::Options o = RubberBandStretcher::OptionProcessRealTime |
                                     RubberBandStretcher::OptionEngineFiner |
                                     RubberBandStretcher::OptionFormantPreserved |
                                     RubberBandStretcher::OptionPitchHighConsistency;
    if (block_samples <= kShortWindowMaxBlock) o |= RubberBandStretcher::OptionWindowShort;
    return o;
  }

  // The formant scale is relative to the shifted pitch.
  void apply_formant() { stretcher_.setFormantScale(compensate_ ? formant_ / pitch_ : formant_); }

  void push(std::span<const float> in) {
    while (!in.empty()) {
      const std::size_t take = std::min(in.size(), staging_.size() - staged_);
      std::copy_n(in.begin(), take, staging_.begin() + static_cast<std::ptrdiff_t>(staged_));
      staged_ += take;
      fed_ += take;
      in = in.subspan(take);
      for (;;) {
        const std::size_t piece = std::clamp<std::size_t>(stretcher_.getSamplesRequired(), 1, kPitchKitMaxProcess);
        if (staged_ < piece) break;
        const float* channels[] = {staging_.data()};
        stretcher_.process(channels, piece, false);
        std::copy(staging_.begin() + static_cast<std::ptrdiff_t>(piece),
                  staging_.begin() + static_cast<std::ptrdiff_t>(staged_), staging_.begin());
        staged_ -= piece;
        collect();
      }
    }
  }

  // Drops the start delay, then writes each aligned output sample `reserve_` ahead of its input
  // (only counts it while measuring, before the ring exists).
  void collect() {
    float* channels[] = {scratch_.data()};
    for (int available = stretcher_.available(); available > 0; available = stretcher_.available()) {
      const std::size_t n =
          stretcher_.retrieve(channels, std::min<std::size_t>(std::size_t(available), scratch_.size()));
      if (n == 0) break;
      std::size_t from = 0;
      if (to_drop_ > 0) {
        from = std::min(to_drop_, n);
        to_drop_ -= from;
      }
      for (std::size_t i = from; i < n; ++i) {
        const std::size_t at = written_++ + reserve_;
        // A sample later than its slot, or too far ahead, is dropped rather than shifting the rest.
        if (at >= read_ && at < read_ + ring_.size()) ring_[at & mask_] = scratch_[i];
      }
    }
  }

  void start() {
    stretcher_.reset();
    staged_ = fed_ = written_ = read_ = 0;
    std::vector<float> zeros(kPitchKitMaxProcess, 0.0f);
    const float* channels[] = {zeros.data()};
    for (std::size_t left = stretcher_.getPreferredStartPad(); left > 0;) {
      const std::size_t n = std::min(left, zeros.size());
      stretcher_.process(channels, n, false);
      left -= n;
    }
    to_drop_ = stretcher_.getStartDelay();
  }

  // Largest number of fed samples whose aligned output is not out yet, feeding one at a time.
  std::size_t measure_backlog() {
    start();
    std::size_t backlog = 0;
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < kCalibrationSamples; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const float sample = static_cast<float>(noise >> 8) * 0x1p-24f - 0.5f;
      push(std::span(&sample, 1));
      backlog = std::max(backlog, fed_ - std::min(fed_, written_));
    }
    return backlog;
  }

  void prepare() {
    if (prepared_) return;
    prepared_ = true;
    reserve_ = measure_backlog();
    ring_.assign(std::bit_ceil(reserve_ + 2 * kPitchKitMaxProcess), 0.0f);
    mask_ = ring_.size() - 1;
    start();
  }

  RubberBandStretcher stretcher_;
  std::vector<float> staging_;
  std::vector<float> scratch_;
  std::vector<float> ring_;
  std::size_t mask_ = 0;
  double pitch_ = 1.0;
  double formant_ = 1.0;
  bool compensate_ = true;
  bool prepared_ = false;
  std::size_t reserve_ = 0;
  std::size_t to_drop_ = 0;
  std::size_t staged_ = 0;
  std::size_t fed_ = 0;      // input samples taken so far
  std::size_t written_ = 0;  // aligned output samples so far
  std::size_t read_ = 0;     // samples handed out so far
};

}  // namespace

std::unique_ptr<PitchKit> make_pitch_kit(std::size_t block_samples, std::size_t /*interval_samples*/) {
  return std::make_unique<RubberBandKit>(block_samples);
}

}  // namespace quavora::platform
