#include "modulation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "biquad.hpp"
#include "dsp.hpp"

namespace quavora::fx {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

class RingModBlock final : public EffectBlock {
 public:
  RingModBlock(float carrier_hz, float mix) : step_(kTwoPi * carrier_hz / 48000.0), mix_(mix) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      const auto carrier = static_cast<float>(std::sin(phase_));
      x = carrier * x * mix_ + x * (1.0f - mix_);
      phase_ = std::fmod(phase_ + step_, kTwoPi);
    }
  }

 private:
  double step_;
  float mix_;
  double phase_ = 0.0;
};

// Selects the growl's noise source in AmplitudeModBlock.
struct NoiseBand {};

// Tremolo (sine LFO) and growl (band-limited noise) share the amplitude modulation.
class AmplitudeModBlock final : public EffectBlock {
 public:
  AmplitudeModBlock(float rate_hz, float depth)
      : noise_mode_(false), step_(kTwoPi * rate_hz / 48000.0), depth_(depth) {}

  AmplitudeModBlock(NoiseBand /*tag*/, float band_hz, float depth) : noise_mode_(true), depth_(depth) {
    const BiquadSection section = design_biquad_cascade(FilterKind::lowpass, 2, band_hz, 0.9f, 0.0f).front();
    low_pass_[0] = section;
    low_pass_[1] = section;
  }

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      float m = 0.0f;
      if (noise_mode_) {
        const float band = low_pass_[1].process(low_pass_[0].process(noise_.next()));
        m = std::clamp(6.0f * band, -1.0f, 1.0f);
      } else {
        phase_ = std::fmod(phase_ + step_, kTwoPi);
        m = static_cast<float>(std::sin(phase_));
      }
      x *= 1.0f - (m + 1.0f) * depth_ / 2.0f;
    }
  }

 private:
  bool noise_mode_;
  double step_ = 0.0;
  float depth_;
  double phase_ = 0.0;
  Xorshift32 noise_{7};
  BiquadSection low_pass_[2];
};

class WahBlock final : public EffectBlock {
 public:
  explicit WahBlock(const WahSettings& s)
      : lfo_(s.lfo),
        shape_(s.shape),
        follower_{.attack = coefficient(s.attack_ms), .release = coefficient(s.release_ms)},
        open_db_(s.open_db),
        range_db_(s.range_db),
        step_(std::clamp(s.rate_hz, 0.001f, 40.0f) / 48000.0f),
        min_hz_(std::clamp(s.min_hz, 20.0f, 18000.0f)),
        ratio_(std::clamp(s.max_hz, min_hz_, 20000.0f) / min_hz_),
        k_(1.0f / std::clamp(s.q, 0.3f, 20.0f)),
        lowpass_(s.lowpass),
        mix_(std::clamp(s.mix, 0.0f, 1.0f)) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      const float p = lfo_ ? lfo_position() : envelope_position(x);
      smoothed_ = smooth_toward(smoothed_, p, kCoefficient8ms);
      const float f = min_hz_ * std::pow(ratio_, smoothed_);
      const float g = std::tan(std::min(f, 21600.0f) * std::numbers::pi_v<float> / 48000.0f);
      const float h = 1.0f / (1.0f + g * (g + k_));
      const float band = h * ic1_ + g * h * (x - ic2_);
      const float low = ic2_ + g * h * ic1_ + g * g * h * (x - ic2_);
      ic1_ = 2.0f * band - ic1_;
      ic2_ = 2.0f * low - ic2_;
      x = x * (1.0f - mix_) + mix_ * (lowpass_ ? low : k_ * band);
    }
  }

 private:
  static float coefficient(float ms) {
    return static_cast<float>(std::exp(-1.0 / (static_cast<double>(std::max(ms, 0.01f)) * 48.0)));
  }

  float envelope_position(float x) {
    const float level_db = 20.0f * std::log10(std::max(follower_.next(x), 0.000001f));
    return std::clamp((level_db - (open_db_ - range_db_)) / range_db_, 0.0f, 1.0f);
  }

  float lfo_position() {
    phase_ += step_;
    if (phase_ >= 1.0f) {
      phase_ -= 1.0f;
      if (shape_ == LfoShape::random) {
        previous_ = target_;
        target_ = noise_.next();
      }
    }
    float value = 0.0f;
    switch (shape_) {
      case LfoShape::sine:
        value = std::sin(2.0f * std::numbers::pi_v<float> * phase_);
        break;
      case LfoShape::triangle:
        value = 1.0f - 4.0f * std::abs(phase_ - 0.5f);
        break;
      case LfoShape::random:
        value = previous_ + (target_ - previous_) * (0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * phase_));
        break;
    }
    return value * 0.5f + 0.5f;
  }

  bool lfo_;
  LfoShape shape_;
  EnvelopeFollower follower_;
  float open_db_;
  float range_db_;
  float step_;
  float min_hz_;
  float ratio_;
  float k_;
  bool lowpass_;
  float mix_;
  float phase_ = 0.0f;
  Xorshift32 noise_{2973035};
  float previous_ = 0.0f;
  float target_ = -0.9986151f;
  float smoothed_ = 0.0f;
  float ic1_ = 0.0f;
  float ic2_ = 0.0f;
};

class PhaserBlock final : public EffectBlock {
 public:
  explicit PhaserBlock(const PhaserSettings& s)
      : min_hz_(std::clamp(s.min_hz, 20.0f, 18000.0f)),
        ratio_(std::clamp(s.max_hz, min_hz_, 20000.0f) / min_hz_),
        step_(std::clamp(s.rate_hz, 0.001f, 40.0f) / 48000.0f),
        feedback_(std::clamp(s.feedback, -0.9f, 0.9f)),
        mix_(std::clamp(s.mix, 0.0f, 1.0f)),
        states_(stage_count(s.stages), 0.0f) {}

  static std::size_t stage_count(std::uint64_t stages) {
    if (stages < 3) return 2;
    return static_cast<std::size_t>(std::min<std::uint64_t>(stages + stages % 2, 12));
  }

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      phase_ += step_;
      if (phase_ >= 1.0f) phase_ -= 1.0f;
      const float f = min_hz_ * std::pow(ratio_, std::sin(2.0f * std::numbers::pi_v<float> * phase_) * 0.5f + 0.5f);
      const float t = std::tan(std::min(f, 21600.0f) * std::numbers::pi_v<float> / 48000.0f);
      const float c = (t - 1.0f) / (t + 1.0f);
      float o = x + feedback_ * last_;
      for (float& s : states_) {
        const float y = c * o + s;
        s = o - c * y;
        o = y;
      }
      last_ = o;
      x = x * (1.0f - mix_ / 2.0f) + o * mix_ / 2.0f;
    }
  }

 private:
  float min_hz_;
  float ratio_;
  float step_;
  float feedback_;
  float mix_;
  std::vector<float> states_;
  float phase_ = 0.25f;
  float last_ = 0.0f;
};

}  // namespace

std::unique_ptr<EffectBlock> make_ring_mod(float carrier_hz, float mix) {
  return std::make_unique<RingModBlock>(carrier_hz, mix);
}

std::unique_ptr<EffectBlock> make_tremolo(float rate_hz, float depth) {
  return std::make_unique<AmplitudeModBlock>(rate_hz, depth);
}

std::unique_ptr<EffectBlock> make_growl(float band_hz, float depth) {
  return std::make_unique<AmplitudeModBlock>(NoiseBand{}, band_hz, depth);
}

std::unique_ptr<EffectBlock> make_wah(const WahSettings& settings) { return std::make_unique<WahBlock>(settings); }

std::unique_ptr<EffectBlock> make_phaser(const PhaserSettings& settings) {
  return std::make_unique<PhaserBlock>(settings);
}

}  // namespace quavora::fx
