#include "delays.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "biquad.hpp"
#include "dsp.hpp"

namespace quavora::fx {
namespace {

// A ring of floats starting at zero. back(k) is the value written k samples ago, where the value
// written for the current sample (once written) is 0 samples ago.
class DelayLine {
 public:
  explicit DelayLine(std::size_t length) : ring_(std::max<std::size_t>(length, 1), 0.0f) {}

  std::size_t size() const { return ring_.size(); }

  // Moves to the next slot, then stores the value there.
  void push(float value) {
    position_ = position_ + 1 == ring_.size() ? 0 : position_ + 1;
    ring_[position_] = value;
  }

  // Counted from the last push; k must be below size().
  float back(std::size_t k) const { return ring_[position_ >= k ? position_ - k : position_ + ring_.size() - k]; }

 private:
  std::vector<float> ring_;
  std::size_t position_ = 0;
};

std::size_t round_samples(double ms) { return saturating_cast<std::size_t>(std::round(ms_to_samples(ms))); }

class CombBlock final : public EffectBlock {
 public:
  CombBlock(float ms, float feedback, float mix)
      : lag_(std::max<std::size_t>(round_samples(ms), 1)), line_(lag_ + 2), feedback_(feedback), mix_(mix) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      // Before the push, the last written value is 1 sample ago: lag_ back from it is lag_ + 1 ago.
      const float f = x + feedback_ * line_.back(lag_);
      const float y = (1.0f - feedback_) * f * mix_ + x * (1.0f - mix_);
      line_.push(f);
      x = y;
    }
  }

 private:
  std::size_t lag_;
  DelayLine line_;
  float feedback_;
  float mix_;
};

class EchoBlock final : public EffectBlock {
 public:
  EchoBlock(float ms, float feedback, float lpf_hz, float mix)
      : lag_(std::max<std::size_t>(round_samples(ms), 1)),
        line_(lag_ + 2),
        low_pass_(design_biquad_cascade(FilterKind::lowpass, 2, lpf_hz, 0.70710678f, 0.0f).front()),
        feedback_(feedback),
        mix_(mix) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      const float t = line_.back(lag_);
      const float v = low_pass_.process(t);
      line_.push(x + feedback_ * v);
      x = x + t * mix_;
    }
  }

 private:
  std::size_t lag_;
  DelayLine line_;
  BiquadSection low_pass_;
  float feedback_;
  float mix_;
};

class PureDelayBlock final : public EffectBlock {
 public:
  explicit PureDelayBlock(float ms) : lag_(round_samples(ms)), line_(lag_ == 0 ? 1 : lag_ + 2) {}

  void process(std::span<float> samples) override {
    if (lag_ == 0) return;
    for (float& x : samples) {
      line_.push(x);
      x = line_.back(lag_);
    }
  }

  std::uint64_t latency() const override { return lag_; }

 private:
  std::size_t lag_;
  DelayLine line_;
};

class ModulatedDelayBlock final : public EffectBlock {
 public:
  explicit ModulatedDelayBlock(const ModulatedDelaySettings& s)
      : depth_(static_cast<float>(ms_to_samples(std::clamp(s.depth_ms, 0.0f, 20.0f)))),
        base_(std::max(static_cast<float>(ms_to_samples(std::clamp(s.delay_ms, 0.0f, 50.0f))), depth_ + 1.0f)),
        line_(saturating_cast<std::size_t>(std::ceil(depth_ + base_)) + 5),
        max_delay_(static_cast<float>(saturating_cast<std::size_t>(std::ceil(depth_ + base_)) + 2)),
        feedback_(std::clamp(s.feedback, -0.95f, 0.95f)),
        mix_(std::clamp(s.mix, 0.0f, 1.0f)),
        tap_count_(std::clamp<std::uint64_t>(s.voices, 1, kMaxTaps)) {
    for (std::size_t i = 0; i < tap_count_; ++i) {
      Tap& tap = taps_[i];
      tap.increment = std::clamp(s.rate_hz * (1.0f + 0.137f * static_cast<float>(i)), 0.001f, 40.0f) / 48000.0f;
      tap.phase = static_cast<float>(i) / static_cast<float>(tap_count_);
      tap.noise = Xorshift32(static_cast<std::uint32_t>(17 + 31 * i));
      tap.target = tap.noise.next();
      tap.shape = s.shape;
    }
  }

  void process(std::span<float> samples) override {
    const std::size_t last = line_.size() - 1;
    for (float& x : samples) {
      line_.push(x + feedback_ * last_wet_);
      float sum = 0.0f;
      for (std::size_t i = 0; i < tap_count_; ++i) {
        const float delay = std::min(std::max(base_ + depth_ * taps_[i].next(), 0.0f), max_delay_);
        const float whole = std::floor(delay);
        const float fraction = delay - whole;
        const auto k = static_cast<std::size_t>(whole);
        sum += (1.0f - fraction) * line_.back(std::min(k, last)) + fraction * line_.back(std::min(k + 1, last));
      }
      const float wet = sum / static_cast<float>(tap_count_);
      last_wet_ = wet;
      x = wet * mix_ + x * (1.0f - mix_);
    }
  }

  std::uint64_t latency() const override {
    return mix_ >= 0.999f ? saturating_cast<std::uint64_t>(std::round(base_)) : 0;
  }

 private:
  static constexpr std::uint64_t kMaxTaps = 4;

  struct Tap {
    float increment = 0.0f;
    float phase = 0.0f;
    Xorshift32 noise{1};
    float previous = 0.0f;
    float target = 0.0f;
    LfoShape shape = LfoShape::sine;

    float next() {
      phase += increment;
      if (phase >= 1.0f) {
        phase -= 1.0f;
        if (shape == LfoShape::random) {
          previous = target;
          target = noise.next();
        }
      }
      switch (shape) {
        case LfoShape::triangle:
          return 1.0f - 4.0f * std::abs(phase - 0.5f);
        case LfoShape::random:
          return previous + (target - previous) * (0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * phase));
        case LfoShape::sine:
          break;
      }
      return std::sin(2.0f * std::numbers::pi_v<float> * phase);
    }
  };

  float depth_;
  float base_;
  DelayLine line_;
  float max_delay_;
  float feedback_;
  float mix_;
  std::size_t tap_count_;
  Tap taps_[kMaxTaps];
  float last_wet_ = 0.0f;
};

}  // namespace

std::unique_ptr<EffectBlock> make_comb(float ms, float feedback, float mix) {
  return std::make_unique<CombBlock>(ms, feedback, mix);
}

std::unique_ptr<EffectBlock> make_echo(float ms, float feedback, float lpf_hz, float mix) {
  return std::make_unique<EchoBlock>(ms, feedback, lpf_hz, mix);
}

std::unique_ptr<EffectBlock> make_delay(float ms) { return std::make_unique<PureDelayBlock>(ms); }

std::unique_ptr<EffectBlock> make_modulated_delay(const ModulatedDelaySettings& settings) {
  return std::make_unique<ModulatedDelayBlock>(settings);
}

ModulatedDelaySettings vibrato_settings(float rate_hz, float cents, LfoShape shape) {
  const double c = std::clamp(cents, 0.0f, 300.0f);
  const double f = std::clamp(rate_hz, 0.05f, 20.0f);
  const auto depth_ms =
      static_cast<float>(std::min((std::exp2(c / 1200.0) - 1.0) / (2.0 * std::numbers::pi * f) * 1000.0, 20.0));
  return ModulatedDelaySettings{.voices = 1,
                                .delay_ms = depth_ms + 1.0f,
                                .depth_ms = depth_ms,
                                .rate_hz = static_cast<float>(f),
                                .feedback = 0.0f,
                                .mix = 1.0f,
                                .shape = shape};
}

}  // namespace quavora::fx
