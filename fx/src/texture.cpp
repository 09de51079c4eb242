#include "texture.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "biquad.hpp"
#include "dsp.hpp"

namespace quavora::fx {
namespace {

constexpr float kButterworthQ = 0.70710678f;

BiquadSection section(FilterKind kind, float hz) {
  return design_biquad_cascade(kind, 2, hz, kButterworthQ, 0.0f).front();
}

class NoiseBedBlock final : public EffectBlock {
 public:
  explicit NoiseBedBlock(const NoiseBedSettings& s)
      : highpass_(section(FilterKind::highpass, s.hpf_hz)),
        lowpass_(section(FilterKind::lowpass, s.lpf_hz)),
        gated_(s.follow_gate_db.has_value()),
        open_threshold_(gated_ ? db_to_gain(*s.follow_gate_db) : 0.0f),
        close_threshold_(gated_ ? db_to_gain(*s.follow_gate_db - 4.0f) : 0.0f),
        level_(db_to_gain(s.db)),
        squelch_(s.squelch_db ? db_to_gain(*s.squelch_db) : 0.0f) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      const float e = lowpass_.process(highpass_.process(noise_.next()));
      float target = 1.0f;
      if (gated_) {
        const float envelope = follower_.next(x);
        if (open_) {
          if (envelope < close_threshold_) open_ = false;
        } else if (envelope > open_threshold_) {
          open_ = true;
        }
        if (was_open_ && !open_ && squelch_ > 0.0f) {
          tail_ = kTailSamples;
          target = 0.0f;
          was_open_ = false;
        } else {
          was_open_ = open_;
          target = open_ ? 1.0f : 0.0f;
        }
      }
      gain_ = smooth_toward(gain_, target, kCoefficient15ms);
      float w = e * level_ * gain_;
      if (tail_ > 0) {
        const float fade = static_cast<float>(tail_) / static_cast<float>(kTailSamples);
        w += e * squelch_ * fade * fade;
        --tail_;
      }
      x += w;
    }
  }

 private:
  static constexpr std::uint32_t kTailSamples = 6720;  // 140 ms

  Xorshift32 noise_{1234};
  BiquadSection highpass_;
  BiquadSection lowpass_;
  bool gated_;
  float open_threshold_;
  float close_threshold_;
  EnvelopeFollower follower_{.attack = kCoefficient1ms, .release = kCoefficient60ms};
  bool open_ = false;
  bool was_open_ = false;
  float gain_ = 0.0f;
  std::uint32_t tail_ = 0;
  float level_;
  float squelch_;
};

class BreathBlock final : public EffectBlock {
 public:
  explicit BreathBlock(float level) : level_(level) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      const float e = highpass_.process(noise_.next());
      x += level_ * follower_.next(x) * e;
    }
  }

 private:
  Xorshift32 noise_{99};
  // 2500 Hz, Q 0.7071.
  BiquadSection highpass_{.b0 = 0.79317987f, .b1 = -1.5863597f, .b2 = 0.79317987f, .a1 = -1.5431184f,
                          .a2 = 0.62960112f};
  EnvelopeFollower follower_{.attack = kCoefficient5ms, .release = kCoefficient80ms};
  float level_;
};

class CrackleBlock final : public EffectBlock {
 public:
  explicit CrackleBlock(const CrackleSettings& s)
      : probability_(std::clamp(s.rate_hz, 0.0f, 2000.0f) / kSampleRate),
        level_(db_to_gain(std::clamp(s.db, -80.0f, 0.0f))),
        follow_(std::clamp(s.follow, 0.0f, 1.0f)),
        highpass_(section(FilterKind::highpass, s.hpf_hz)),
        lowpass_(section(FilterKind::lowpass, s.lpf_hz)) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      const float envelope = follower_.next(x);
      if (remaining_ == 0) {
        const float u = noise_.next_uniform();
        if (u < probability_) {
          length_ = static_cast<std::uint32_t>(std::floor(noise_.next_uniform() * 134.0f)) + 10;
          amplitude_ = noise_.next_uniform() * 0.75f + 0.25f;
          remaining_ = length_;
        }
      }
      float g = 0.0f;
      if (remaining_ > 0) {
        const float fade = static_cast<float>(remaining_) / static_cast<float>(length_);
        g = amplitude_ * fade * fade * noise_.next();
        --remaining_;
      }
      const float e = lowpass_.process(highpass_.process(g));
      x += (1.0f - follow_ + follow_ * std::min(envelope / 0.07943282f, 2.0f)) * e * level_;
    }
  }

 private:
  Xorshift32 noise_{4242};
  float probability_;
  float level_;
  float follow_;
  BiquadSection highpass_;
  BiquadSection lowpass_;
  EnvelopeFollower follower_{.attack = kCoefficient2ms, .release = kCoefficient60ms};
  std::uint32_t remaining_ = 0;
  std::uint32_t length_ = 1;
  float amplitude_ = 0.0f;
};

class DropoutBlock final : public EffectBlock {
 public:
  explicit DropoutBlock(const DropoutSettings& s)
      : probability_(std::clamp(s.rate_hz, 0.0f, 20.0f) / kSampleRate),
        min_samples_(static_cast<std::uint32_t>(std::floor(std::clamp(s.min_ms, 5.0f, 2000.0f) * 48.0f))),
        max_samples_(std::max(static_cast<std::uint32_t>(std::floor(std::clamp(s.max_ms, 5.0f, 2000.0f) * 48.0f)),
                              min_samples_)),
        depth_(std::clamp(s.depth, 0.0f, 1.0f)),
        repeat_(s.repeat),
        history_(kHistorySize, 0.0f),
        repeat_buffer_(kRepeatMax, 0.0f) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      write_ = (write_ + 1) % kHistorySize;
      history_[write_] = x;
      if (remaining_ > 0) {
        dry_ *= kCoefficient1ms;
      } else if (const float u = noise_.next_uniform(); u < probability_) {
        remaining_ = min_samples_ +
                     static_cast<std::uint32_t>(std::floor(noise_.next_uniform() *
                                                           static_cast<float>(max_samples_ - min_samples_)));
        const float target = remaining_ > 0 ? 0.0f : 1.0f;
        if (repeat_) start_repeat();
        dry_ = smooth_toward(dry_, target, kCoefficient1ms);
      } else {
        dry_ = smooth_toward(dry_, 1.0f, kCoefficient1ms);
      }
      float wet = x * (1.0f - depth_);
      if (repeat_) {
        wet = repeat_buffer_[read_];
        read_ = (read_ + 1) % repeat_length_;
      }
      x = (1.0f - dry_) * wet + dry_ * x;
      if (remaining_ > 0) --remaining_;
    }
  }

 private:
  static constexpr std::size_t kHistorySize = 3842;
  static constexpr std::size_t kRepeatMax = 3840;

  // Copies the history just before the current sample, oldest first.
  void start_repeat() {
    const auto drawn = static_cast<std::size_t>(std::floor(noise_.next_uniform() * 2640.0f)) + 1200;
    repeat_length_ = std::min(drawn, kRepeatMax);
    const std::size_t first = (write_ + kHistorySize - repeat_length_) % kHistorySize;
    for (std::size_t k = 0; k < repeat_length_; ++k) repeat_buffer_[k] = history_[(first + k) % kHistorySize];
    read_ = 0;
  }

  Xorshift32 noise_{777};
  float probability_;
  std::uint32_t min_samples_;
  std::uint32_t max_samples_;
  float depth_;
  bool repeat_;
  std::vector<float> history_;
  std::vector<float> repeat_buffer_;
  std::size_t write_ = 0;
  std::size_t repeat_length_ = 1;
  std::size_t read_ = 0;
  std::uint32_t remaining_ = 0;
  float dry_ = 1.0f;
};

}  // namespace

std::unique_ptr<EffectBlock> make_noise_bed(const NoiseBedSettings& settings) {
  return std::make_unique<NoiseBedBlock>(settings);
}
std::unique_ptr<EffectBlock> make_breath(float level) { return std::make_unique<BreathBlock>(level); }
std::unique_ptr<EffectBlock> make_crackle(const CrackleSettings& settings) {
  return std::make_unique<CrackleBlock>(settings);
}
std::unique_ptr<EffectBlock> make_dropout(const DropoutSettings& settings) {
  return std::make_unique<DropoutBlock>(settings);
}

}  // namespace quavora::fx
