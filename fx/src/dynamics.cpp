#include "dynamics.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "dsp.hpp"

namespace quavora::fx {
namespace {

class GainBlock final : public EffectBlock {
 public:
  explicit GainBlock(float gain) : gain_(gain) {}

  void process(std::span<float> samples) override {
    const float gain = gain_;  // a local, so the loop vectorises
    for (float& x : samples) x *= gain;
  }

 private:
  float gain_;
};

class GateBlock final : public EffectBlock {
 public:
  explicit GateBlock(float threshold_db)
      : open_threshold_(db_to_gain(threshold_db)), close_threshold_(db_to_gain(threshold_db - 4.0f)) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      const float envelope = follower_.next(x);
      if (open_) {
        if (envelope < close_threshold_) open_ = false;
      } else if (envelope > open_threshold_) {
        open_ = true;
      }
      gain_ = open_ ? smooth_toward(gain_, 1.0f, kCoefficient2ms) : smooth_toward(gain_, 0.0f, kCoefficient80ms);
      x *= gain_;
    }
  }

 private:
  float open_threshold_;
  float close_threshold_;
  EnvelopeFollower follower_{.attack = kCoefficient1ms, .release = kCoefficient60ms};
  bool open_ = false;
  float gain_ = 0.0f;
};

float ms_coefficient(float ms) { return time_constant_coefficient(static_cast<double>(std::max(ms, 0.01f)) * 0.001); }

class CompBlock final : public EffectBlock {
 public:
  explicit CompBlock(const CompSettings& s)
      : threshold_db_(s.threshold_db),
        ratio_(std::max(s.ratio, 1.0f)),
        makeup_(db_to_gain(s.makeup_db)),
        follower_{.attack = ms_coefficient(s.attack_ms), .release = ms_coefficient(s.release_ms)} {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      const float level_db = 20.0f * std::log10(std::max(follower_.next(x), 0.000001f));
      // At or below the threshold the gain is 0 dB, a factor of exactly 1.
      const float gain =
          level_db > threshold_db_ ? db_to_gain(threshold_db_ + (level_db - threshold_db_) / ratio_ - level_db) : 1.0f;
      x = x * makeup_ * gain;
    }
  }

 private:
  float threshold_db_;
  float ratio_;
  float makeup_;
  EnvelopeFollower follower_;
};

class LimiterBlock final : public EffectBlock {
 public:
  LimiterBlock(float ceiling, bool zero_non_finite) : ceiling_(ceiling), zero_non_finite_(zero_non_finite) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      const float in = zero_non_finite_ && !std::isfinite(x) ? 0.0f : x;
      const float level = std::abs(in);
      peak_ = peak_ < level ? level : smooth_toward(peak_, level, kCoefficient60ms);
      const float y = peak_ > ceiling_ ? in * ceiling_ / peak_ : in;
      x = std::clamp(y, -ceiling_, ceiling_);
    }
  }

 private:
  float ceiling_;
  bool zero_non_finite_;
  float peak_ = 0.0f;
};

class DriveBlock final : public EffectBlock {
 public:
  DriveBlock(float db, float mix) : drive_(db_to_gain(db)), mix_(mix) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) x = std::tanh(x * drive_) * mix_ + x * (1.0f - mix_);
  }

 private:
  float drive_;
  float mix_;
};

class ClipBlock final : public EffectBlock {
 public:
  explicit ClipBlock(float db) : drive_(db_to_gain(db)) {}

  void process(std::span<float> samples) override {
    const float drive = drive_;  // a local, so the loop vectorises
    for (float& x : samples) x = std::clamp(x * drive, -0.5f, 0.5f);
  }

 private:
  float drive_;
};

// Sample-and-hold at rate_hz with rounding to 2^(bits-1) levels per unit.
class CrushBlock final : public EffectBlock {
 public:
  CrushBlock(float rate_hz, float bits, float mix)
      : step_(std::min(rate_hz / kSampleRate, 1.0f)), levels_(std::pow(2.0f, bits - 1.0f)), mix_(mix) {}

  void process(std::span<float> samples) override {
    for (float& x : samples) {
      phase_ += step_;
      if (phase_ >= 1.0f) {
        held_ = std::round(x * levels_) / levels_;
        phase_ -= 1.0f;
      }
      x = x * (1.0f - mix_) + mix_ * held_;
    }
  }

 private:
  float step_;
  float levels_;
  float mix_;
  float phase_ = 1.0f;
  float held_ = 0.0f;
};

}  // namespace

std::unique_ptr<EffectBlock> make_gain(float linear_gain) { return std::make_unique<GainBlock>(linear_gain); }

std::unique_ptr<EffectBlock> make_gate(float threshold_db) { return std::make_unique<GateBlock>(threshold_db); }

std::unique_ptr<EffectBlock> make_comp(const CompSettings& settings) { return std::make_unique<CompBlock>(settings); }

std::unique_ptr<EffectBlock> make_limiter(float ceiling_db) {
  return std::make_unique<LimiterBlock>(db_to_gain(ceiling_db), false);
}

std::unique_ptr<EffectBlock> make_output_limiter() { return std::make_unique<LimiterBlock>(kOutputCeiling, true); }

std::unique_ptr<EffectBlock> make_drive(float db, float mix) { return std::make_unique<DriveBlock>(db, mix); }

std::unique_ptr<EffectBlock> make_clip(float db) { return std::make_unique<ClipBlock>(db); }

std::unique_ptr<EffectBlock> make_crush(float rate_hz, float bits, float mix) {
  return std::make_unique<CrushBlock>(rate_hz, bits, mix);
}

}  // namespace quavora::fx
