#include "reverb.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "biquad.hpp"
#include "delays.hpp"
#include "dsp.hpp"

namespace quavora::fx {
namespace {

constexpr std::size_t kLines = 32;

// Line lengths in samples for a 10 m room: primes spread geometrically around a mean of 1440
// samples (30 ms), the path the loop gain is set for.
constexpr std::array<float, kLines> kLineLengths{
    883,  911,  937,  967,  991,  1021, 1051, 1087, 1117, 1151, 1181, 1217, 1259, 1289, 1327, 1367,
    1409, 1447, 1489, 1543, 1579, 1627, 1693, 1721, 1777, 1831, 1879, 1933, 1993, 2053, 2111, 2179};

// Signs that spread the input over the lines, so it does not all fall into one Hadamard row.
constexpr std::array<float, kLines> kInputSigns{1,  -1, 1, 1,  -1, 1,  -1, -1, 1, 1,  1,  -1, -1, 1, -1, 1,
                                                -1, 1,  1, -1, 1,  -1, -1, 1,  1, -1, -1, -1, 1,  1, -1, 1};

// In-place Walsh-Hadamard transform scaled to be orthogonal.
void hadamard(std::array<float, kLines>& v) {
  for (std::size_t half = 1; half < kLines; half *= 2) {
    for (std::size_t start = 0; start < kLines; start += 2 * half) {
      for (std::size_t i = start; i < start + half; ++i) {
        const float a = v[i];
        const float b = v[i + half];
        v[i] = a + b;
        v[i + half] = a - b;
      }
    }
  }
  const float scale = 1.0f / std::sqrt(static_cast<float>(kLines));
  for (float& x : v) x *= scale;
}

// 32 delay lines, each followed by a three-tap damping low-pass with DC gain g, mixed by an
// orthogonal matrix. The mono input feeds both stereo inputs; the result is the mean of the
// two outputs (the even and the odd lines).
class FeedbackDelayNetwork {
 public:
  FeedbackDelayNetwork(float room_m, float time_s, float damping) {
    const double gain = std::pow(0.001, 0.03 * (static_cast<double>(room_m) / 10.0) / static_cast<double>(time_s));
    const double d = std::clamp(damping, 0.0f, 1.0f);
    edge_tap_ = static_cast<float>(gain * d / 4.0);
    centre_tap_ = static_cast<float>(gain * (1.0 - d / 2.0));
    std::size_t total = 0;
    for (std::size_t i = 0; i < kLines; ++i) {
      const std::size_t length = std::max<std::size_t>(
          saturating_cast<std::size_t>(std::round(static_cast<double>(kLineLengths[i]) * room_m / 10.0)), 1);
      lines_[i] = Line{.start = total, .length = length, .position = 0};
      total += length;
    }
    storage_.assign(total, 0.0f);
  }

  float process(float input) {
    std::array<float, kLines> mixed{};
    float sum = 0.0f;
    for (std::size_t i = 0; i < kLines; ++i) {
      Line& line = lines_[i];
      const float out = storage_[line.start + line.position];  // written `length` samples ago
      const float damped = edge_tap_ * out + centre_tap_ * line.previous + edge_tap_ * line.before_previous;
      line.before_previous = line.previous;
      line.previous = out;
      mixed[i] = damped;
      sum += damped;
    }
    hadamard(mixed);
    for (std::size_t i = 0; i < kLines; ++i) {
      Line& line = lines_[i];
      storage_[line.start + line.position] = mixed[i] + kInputSigns[i] * input;
      line.position = line.position + 1 == line.length ? 0 : line.position + 1;
    }
    // Mean of the two outputs, each the mean of 16 lines.
    return sum / static_cast<float>(kLines);
  }

 private:
  struct Line {
    std::size_t start = 0;
    std::size_t length = 1;
    std::size_t position = 0;
    float previous = 0.0f;
    float before_previous = 0.0f;
  };

  std::array<Line, kLines> lines_{};
  std::vector<float> storage_;
  float edge_tap_ = 0.0f;
  float centre_tap_ = 0.0f;
};

class ReverbBlock final : public EffectBlock {
 public:
  explicit ReverbBlock(const ReverbSettings& s)
      : high_pass_(design_biquad_cascade(FilterKind::highpass, 2, s.hpf_hz, 0.70710678f, 0.0f).front()),
        predelay_(saturating_cast<std::size_t>(std::round(ms_to_samples(s.predelay_ms)))),
        ring_(predelay_ + 2, 0.0f),
        network_(s.room_m, s.time_s, s.damping),
        low_pass_(design_biquad_cascade(FilterKind::lowpass, 2, s.lpf_hz, 0.70710678f, 0.0f).front()),
        wet_(s.wet),
        dry_(s.dry) {}

  void process(std::span<float> samples) override {
    const std::size_t size = ring_.size();
    for (float& x : samples) {
      position_ = position_ + 1 == size ? 0 : position_ + 1;
      ring_[position_] = high_pass_.process(x);
      const float r = ring_[position_ >= predelay_ ? position_ - predelay_ : position_ + size - predelay_];
      const float o = low_pass_.process(network_.process(r));
      x = x * dry_ + o * wet_;
    }
  }

 private:
  BiquadSection high_pass_;
  std::size_t predelay_;
  std::vector<float> ring_;
  std::size_t position_ = 0;
  FeedbackDelayNetwork network_;
  BiquadSection low_pass_;
  float wet_;
  float dry_;
};

}  // namespace

std::unique_ptr<EffectBlock> make_reverb(const ReverbSettings& settings) {
  return std::make_unique<ReverbBlock>(settings);
}

}  // namespace quavora::fx
