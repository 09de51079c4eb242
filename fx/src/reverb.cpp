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

constexpr std::size_t kMaxChunk = 512;

// 32 delay lines, each followed by a three-tap damping low-pass with DC gain g, mixed by an
// orthogonal Walsh-Hadamard matrix. The mono input feeds both stereo inputs; the result is the
// mean of the two outputs (the even and the odd lines).
//
// Runs a chunk at a time: no line is shorter than a chunk, so every value a chunk reads was
// written before it, and each step works on whole rows of the chunk.
class FeedbackDelayNetwork {
 public:
  FeedbackDelayNetwork(float room_m, float time_s, float damping) {
    const double gain = std::pow(0.001, 0.03 * (static_cast<double>(room_m) / 10.0) / static_cast<double>(time_s));
    const double d = std::clamp(damping, 0.0f, 1.0f);
    edge_tap_ = static_cast<float>(gain * d / 4.0);
    centre_tap_ = static_cast<float>(gain * (1.0 - d / 2.0));
    std::size_t total = 0;
    chunk_ = kMaxChunk;
    for (std::size_t i = 0; i < kLines; ++i) {
      const std::size_t length = std::max<std::size_t>(
          saturating_cast<std::size_t>(std::round(static_cast<double>(kLineLengths[i]) * room_m / 10.0)), 1);
      lines_[i] = Line{.start = total, .length = length, .position = 0};
      total += length;
      chunk_ = std::min(chunk_, length);
    }
    storage_.assign(total, 0.0f);
    rows_.assign(kLines * chunk_, 0.0f);
    raw_.assign(chunk_ + 2, 0.0f);
  }

  std::size_t chunk() const { return chunk_; }

  // in.size() == out.size() <= chunk().
  void process(std::span<const float> in, std::span<float> out) {
    const std::size_t n = in.size();
    std::fill(out.begin(), out.end(), 0.0f);
    for (std::size_t i = 0; i < kLines; ++i) {
      Line& line = lines_[i];
      // The two values before the chunk, then the chunk's values, written `length` samples ago.
      raw_[0] = line.before_previous;
      raw_[1] = line.previous;
      const std::size_t first = std::min(n, line.length - line.position);
      const float* line_start = storage_.data() + line.start;
      std::copy_n(line_start + line.position, first, raw_.begin() + 2);
      std::copy_n(line_start, n - first, raw_.begin() + 2 + static_cast<std::ptrdiff_t>(first));
      float* row = row_of(i);
      for (std::size_t t = 0; t < n; ++t) {
        row[t] = edge_tap_ * raw_[t + 2] + centre_tap_ * raw_[t + 1] + edge_tap_ * raw_[t];
      }
      for (std::size_t t = 0; t < n; ++t) out[t] += row[t];
      line.before_previous = raw_[n];
      line.previous = raw_[n + 1];
    }
    hadamard_rows(n);
    for (std::size_t i = 0; i < kLines; ++i) {
      Line& line = lines_[i];
      const float* row = row_of(i);
      const float sign = kInputSigns[i];
      const std::size_t first = std::min(n, line.length - line.position);
      float* line_start = storage_.data() + line.start;
      float* head = line_start + line.position;
      for (std::size_t t = 0; t < first; ++t) head[t] = row[t] + sign * in[t];
      for (std::size_t t = first; t < n; ++t) line_start[t - first] = row[t] + sign * in[t];
      line.position = line.position + n >= line.length ? line.position + n - line.length : line.position + n;
    }
    // Mean of the two outputs, each the mean of 16 lines.
    for (float& y : out) y /= static_cast<float>(kLines);
  }

 private:
  struct Line {
    std::size_t start = 0;
    std::size_t length = 1;
    std::size_t position = 0;
    float previous = 0.0f;
    float before_previous = 0.0f;
  };

  float* row_of(std::size_t line) { return rows_.data() + line * chunk_; }

  // In-place Walsh-Hadamard transform across the lines for each of the first n samples, scaled
  // to be orthogonal.
  void hadamard_rows(std::size_t n) {
    for (std::size_t half = 1; half < kLines; half *= 2) {
      for (std::size_t start = 0; start < kLines; start += 2 * half) {
        for (std::size_t i = start; i < start + half; ++i) {
          float* a = row_of(i);
          float* b = row_of(i + half);
          for (std::size_t t = 0; t < n; ++t) {
            const float x = a[t];
            const float y = b[t];
            a[t] = x + y;
            b[t] = x - y;
          }
        }
      }
    }
    const float scale = 1.0f / std::sqrt(static_cast<float>(kLines));
    for (std::size_t i = 0; i < kLines; ++i) {
      float* row = row_of(i);
      for (std::size_t t = 0; t < n; ++t) row[t] *= scale;
    }
  }

  std::array<Line, kLines> lines_{};
  std::vector<float> storage_;
  std::vector<float> rows_;  // one row of chunk() samples per line
  std::vector<float> raw_;   // one line's values for a chunk, after the two before it
  std::size_t chunk_ = kMaxChunk;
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
        network_in_(network_.chunk()),
        network_out_(network_.chunk()),
        low_pass_(design_biquad_cascade(FilterKind::lowpass, 2, s.lpf_hz, 0.70710678f, 0.0f).front()),
        wet_(s.wet),
        dry_(s.dry) {}

  void process(std::span<float> samples) override {
    const std::size_t size = ring_.size();
    while (!samples.empty()) {
      const std::size_t n = std::min(samples.size(), network_in_.size());
      const std::span<float> chunk = samples.first(n);
      for (std::size_t t = 0; t < n; ++t) {
        position_ = position_ + 1 == size ? 0 : position_ + 1;
        ring_[position_] = high_pass_.process(chunk[t]);
        network_in_[t] = ring_[position_ >= predelay_ ? position_ - predelay_ : position_ + size - predelay_];
      }
      network_.process(std::span(network_in_).first(n), std::span(network_out_).first(n));
      for (std::size_t t = 0; t < n; ++t) chunk[t] = chunk[t] * dry_ + low_pass_.process(network_out_[t]) * wet_;
      samples = samples.subspan(n);
    }
  }

 private:
  BiquadSection high_pass_;
  std::size_t predelay_;
  std::vector<float> ring_;
  std::size_t position_ = 0;
  FeedbackDelayNetwork network_;
  std::vector<float> network_in_;
  std::vector<float> network_out_;
  BiquadSection low_pass_;
  float wet_;
  float dry_;
};

}  // namespace

std::unique_ptr<EffectBlock> make_reverb(const ReverbSettings& settings) {
  return std::make_unique<ReverbBlock>(settings);
}

}  // namespace quavora::fx
