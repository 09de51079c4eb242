#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

#include "quavora/platform/noise_suppressor.hpp"

namespace quavora::platform {
namespace {

std::vector<float> run_frames(NoiseSuppressor& suppressor, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  for (std::size_t at = 0; at + kSuppressorFrame <= in.size(); at += kSuppressorFrame) {
    suppressor.process(std::span<const float, kSuppressorFrame>(in.data() + at, kSuppressorFrame),
                       std::span<float, kSuppressorFrame>(out.data() + at, kSuppressorFrame));
  }
  return out;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t lag, std::size_t from,
                   std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(a[i]) * double(b[i + lag]);
  return sum;
}

// A steady voiced tone comes out one frame later, with its phase kept: the correlation with the
// input peaks at a lag of exactly 480 samples.
TEST(SpeechNoiseSuppressor, OutputIsThePreviousFrame) {
  auto suppressor = make_speech_noise_suppressor();
  std::vector<float> in(48000 * 2);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double t = double(i) / 48000.0;
    in[i] = float(8000.0 * (std::sin(2 * std::numbers::pi * 220 * t) + 0.5 * std::sin(2 * std::numbers::pi * 663 * t)));
  }
  const auto out = run_frames(*suppressor, in);
  std::size_t best = 0;
  double best_value = -1.0;
  for (std::size_t lag = 0; lag < 1200; ++lag) {
    const double c = correlation(in, out, lag, 48000, 48000 + 24000);
    if (c > best_value) {
      best_value = c;
      best = lag;
    }
  }
  EXPECT_EQ(best, kSuppressorFrame);
}

TEST(SpeechNoiseSuppressor, OutOfRangeInputStaysFinite) {
  auto suppressor = make_speech_noise_suppressor();
  std::vector<float> in(kSuppressorFrame * 8);
  for (std::size_t i = 0; i < in.size(); ++i) {
    constexpr std::array<float, 4> kValues{1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity()};
    in[i] = kValues[i % kValues.size()];
  }
  for (const float v : run_frames(*suppressor, in)) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_LE(std::abs(v), 32768.0f);
  }
}

}  // namespace
}  // namespace quavora::platform
