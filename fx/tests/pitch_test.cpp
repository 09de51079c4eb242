#include "pitch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "block_harness.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx::pitch_test {
namespace {

using testing::build;
using testing::run;
using testing::sine;

// Frequency from the rising zero crossings of s[from, to), interpolated between samples.
double frequency(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double first = -1.0;
  double last = 0.0;
  std::size_t crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
      const double at = double(i - 1) + double(s[i - 1]) / double(s[i - 1] - s[i]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings > 1 ? 48000.0 * double(crossings - 1) / (last - first) : 0.0;
}

// A buzz at 150 Hz whose harmonics are shaped by one resonance at 700 Hz: a crude vowel.
std::vector<float> vowel(std::size_t length) {
  std::vector<float> out(length, 0.0f);
  for (int h = 1; h * 150 < 6000; ++h) {
    const double f = 150.0 * h;
    const double envelope = 1.0 / (1.0 + std::pow((f - 700.0) / 150.0, 2.0));
    for (std::size_t i = 0; i < length; ++i) {
      out[i] += float(0.3 * envelope * std::sin(2.0 * std::numbers::pi * f * double(i) / 48000.0));
    }
  }
  return out;
}

// Power-weighted mean frequency of s[from, from + 8192).
double centroid(const std::vector<float>& s, std::size_t from) {
  constexpr std::size_t kN = 8192;
  double weighted = 0.0;
  double total = 0.0;
  for (std::size_t bin = 1; bin < 1024; ++bin) {  // up to 6 kHz
    std::complex<double> sum;
    for (std::size_t i = 0; i < kN; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(kN));
      sum += w * double(s[from + i]) * std::polar(1.0, -2.0 * std::numbers::pi * double(bin * i) / double(kN));
    }
    const double power = std::norm(sum);
    weighted += power * double(bin) * 48000.0 / double(kN);
    total += power;
  }
  return weighted / total;
}

TEST(PitchBlock, OctaveUpDoublesTheFrequency) {
  auto block = build(R"({"type": "pitch", "semitones": 12})");
  const auto out = run(*block, sine(48000 * 2, 220.0, 0.5));
  EXPECT_NEAR(frequency(out, 48000, 96000), 440.0, 440.0 * 0.02);
}

TEST(PitchBlock, NoShiftIsTheInputDelayedByTheReportedLatency) {
  auto block = build(R"({"type": "pitch"})");
  const std::size_t latency = block->latency();
  ASSERT_GT(latency, 0u);
  const auto in = vowel(48000 * 2);
  const auto out = run(*block, in);
  std::size_t best_lag = 0;
  double best = -1.0;
  for (std::size_t lag = latency - 40; lag <= latency + 40; ++lag) {
    double c = 0.0;
    for (std::size_t i = 24000; i < 72000; ++i) c += double(in[i]) * double(out[i + lag]);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  EXPECT_EQ(best_lag, latency);
  EXPECT_NEAR(frequency(out, 48000, 96000), frequency(in, 48000, 96000), 1.0);
}

// Shifting up a fifth: with the formants kept the spectral centre stays near the original one;
// without, it moves up with the pitch.
TEST(PitchBlock, KeepingFormantsHoldsTheSpectralCentre) {
  const auto in = vowel(48000 * 2);
  const double original = centroid(in, 48000);
  const double kept = centroid(run(*build(R"({"type": "pitch", "semitones": 7})"), in), 48000);
  const double moved = centroid(run(*build(R"({"type": "pitch", "semitones": 7, "keep_formants": false})"), in), 48000);
  EXPECT_GT(moved, kept * 1.2);
  EXPECT_LT(std::abs(kept - original), std::abs(moved - original) / 2.0);
}

TEST(PitchBlock, BuiltFromJsonEqualsBuiltDirectly) {
  const auto in = vowel(24000);
  auto from_json = build(
      R"({"type": "pitch", "semitones": 50, "formant_semitones": -30, "keep_formants": 1, "block_ms": 1,
          "interval_ms": 99, "tonality_limit_hz": 8000, "formant_base_hz": "x"})");
  auto direct = make_pitch({.semitones = 36, .formant_semitones = -24, .block_ms = 5, .interval_ms = 50,
                            .tonality_limit_hz = 8000.0f});
  EXPECT_EQ(from_json->latency(), direct->latency());
  EXPECT_EQ(run(*from_json, in), run(*direct, in));
}

}  // namespace
}  // namespace quavora::fx::pitch_test
