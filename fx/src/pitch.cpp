#include "pitch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "quavora/platform/pitch_kit.hpp"

namespace quavora::fx {
namespace {

class PitchBlock final : public EffectBlock {
 public:
  explicit PitchBlock(const PitchSettings& s) {
    const std::size_t block = std::max<std::size_t>(static_cast<std::size_t>(std::lround(double(s.block_ms) * 48.0)), 2);
    std::size_t interval = static_cast<std::size_t>(std::lround(double(s.interval_ms) * 48.0));
    interval = std::clamp<std::size_t>(interval, 1, block / 2);
    kit_ = platform::make_pitch_kit(block, interval);
    kit_->set_transpose_semitones(s.semitones, s.tonality_limit_hz ? *s.tonality_limit_hz / 48000.0f : 0.0f);
    kit_->set_formant_semitones(s.formant_semitones, s.keep_formants);
    if (s.formant_base_hz) kit_->set_formant_base(*s.formant_base_hz / 48000.0f);
    latency_ = kit_->input_latency() + kit_->output_latency();
  }

  void process(std::span<float> samples) override {
    const std::span<float> work = std::span(work_).first(samples.size());
    std::ranges::copy(samples, work.begin());
    kit_->process(work, samples);
  }

  std::uint64_t latency() const override { return latency_; }

 private:
  std::unique_ptr<platform::PitchKit> kit_;
  std::array<float, kMaxProcessSamples> work_{};
  std::uint64_t latency_ = 0;
};

}  // namespace

std::unique_ptr<EffectBlock> make_pitch(const PitchSettings& settings) { return std::make_unique<PitchBlock>(settings); }

}  // namespace quavora::fx
