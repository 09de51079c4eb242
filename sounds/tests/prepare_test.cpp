#include "quavora/sounds/prepare.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace quavora::sounds::prepare_test {
namespace {

using ::testing::DoubleNear;
using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::Eq;

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<float> sine(double freq, double amplitude, std::size_t n, double rate = 48000, double phase = 0) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * kPi * freq * i / rate + phase));
  return x;
}

// Mean-square gain of the BS.1770 K-weighting (48 kHz) at `freq`, from the filters' transfer functions.
double k_weight_power(double freq) {
  const std::complex<double> z = std::polar(1.0, -2 * kPi * freq / 48000);  // z^-1
  auto h = [&](double b0, double b1, double b2, double a1, double a2) {
    return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
  };
  const auto shelf = h(1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585);
  const auto highpass = h(1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621);
  return std::norm(shelf * highpass);
}

double sine_loudness(double freq, double amplitude) {
  return 10 * std::log10(amplitude * amplitude / 2 * k_weight_power(freq)) - 0.691;
}

double db(double amplitude) { return 20 * std::log10(amplitude); }

PreparedSound prepared(std::span<const float> x, std::uint32_t rate, PrepareOptions options = {}) {
  auto result = prepare_sound(x, rate, options);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
  return result ? std::move(*result) : PreparedSound{};
}

TEST(PrepareSound, PlainWindowAtSoundRateIsCopiedAndFaded) {
  const std::vector<float> x(48000, 0.25f);
  const auto sound = prepared(x, 48000, {.start_seconds = 0.25, .end_seconds = 0.75});
  ASSERT_EQ(sound.samples.size(), 24000u);
  EXPECT_EQ(sound.gain, 0);
  EXPECT_EQ(sound.duration, 0.5);
  EXPECT_FALSE(sound.truncated);
  for (std::size_t j = 0; j < 96; ++j) EXPECT_FLOAT_EQ(sound.samples[j], 0.25f * j / 96) << j;
  for (std::size_t j = 0; j < 240; ++j) EXPECT_FLOAT_EQ(sound.samples[24000 - 1 - j], 0.25f * j / 240) << j;
  EXPECT_THAT(std::vector<float>(sound.samples.begin() + 96, sound.samples.end() - 240), Each(Eq(0.25f)));
}

TEST(PrepareSound, ShortSoundsFadeOverHalfTheirLength) {
  const auto hundred = prepared(std::vector<float>(100, 1.0f), 48000);
  for (std::size_t j = 0; j < 50; ++j) {
    EXPECT_FLOAT_EQ(hundred.samples[j], j / 50.0f);
    EXPECT_FLOAT_EQ(hundred.samples[99 - j], j / 50.0f);
  }
  EXPECT_THAT(prepared(std::vector<float>(1, 0.5f), 48000).samples, ElementsAreArray({0.5f}));
}

TEST(PrepareSound, WindowBounds) {
  struct Case {
    double start;
    std::optional<double> end;
    std::size_t samples;  // 0: silent
  };
  // One second at 48 kHz.
  const Case cases[] = {
      {0, std::nullopt, 48000},  {0.5, std::nullopt, 24000}, {-3, 0.5, 24000},  {0.25, 0.5, 12000},
      {0, 10, 48000},            {0, 1e300, 48000},          {0, kInf, 48000},   {kNaN, 0.5, 24000},
      {-kInf, std::nullopt, 48000},
      {2, 1, 0},  // inverted
      {0.5, 0.5, 0},             {1, std::nullopt, 0},       {5, std::nullopt, 0}, {1e300, std::nullopt, 0},
      {kInf, std::nullopt, 0},   {0, -1, 0},                 {0, kNaN, 0},
  };
  const std::vector<float> x(48000, 0.5f);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " end " << (c.end ? *c.end : -999));
    auto result = prepare_sound(x, 48000, {.start_seconds = c.start, .end_seconds = c.end});
    if (c.samples == 0) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code(), "silent");
      EXPECT_EQ(result.error().message(), "The file is silent.");
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->samples.size(), c.samples);
    }
  }
}

TEST(PrepareSound, ClippedRatioCountsRunsOfThreeOrMore) {
  struct Case {
    std::vector<float> x;
    double ratio;
  };
  const Case cases[] = {
      {{0, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
      {{0, 1, 1, 1, 0, 0, 0, 0, 0, 0}, 0.3},
      {{0, -0.99f, 1, -1, 0.985f, 0, 0.9f, 0.98f, 1, 0}, 0.4},
      {{0.1f, 0, 0, 0, 0, 0, 0, 1, 1, 1}, 0.3},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(prepared(c.x, 48000).clipped_ratio, c.ratio);
  // Measured on the source samples of the window, before conversion.
  std::vector<float> y(8000, 0.5f);
  std::fill(y.begin() + 4000, y.begin() + 4100, 1.0f);
  EXPECT_DOUBLE_EQ(prepared(y, 16000, {.start_seconds = 0.125}).clipped_ratio, 100.0 / 6000);
}

TEST(PrepareSound, ConvertsToExactLengthAt48kWithoutDelay) {
  struct Case {
    std::uint32_t rate;
    std::size_t n;
  };
  const Case cases[] = {{44100, 44100}, {8000, 8001}, {22050, 12345}, {96000, 96001}, {11025, 777}, {32000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto x = sine(500, 0.5, c.n, c.rate, kPi / 2);
    const auto sound = prepared(x, c.rate);
    EXPECT_EQ(sound.samples.size(), static_cast<std::uint64_t>(c.n) * 48000 / c.rate);
  }
  // Aligned: the converted tone matches the same tone computed at 48 kHz, away from the edges.
  const auto converted = prepared(sine(1000, 0.5, 44100, 44100), 44100).samples;
  const auto reference = sine(1000, 0.5, 48000);
  for (std::size_t i = 1000; i < 47000; i += 97) EXPECT_NEAR(converted[i], reference[i], 2e-3) << i;
}

TEST(PrepareSound, TrimKeepsLeadInAndTail) {
  std::vector<float> x(48000, 0.0f);
  std::fill(x.begin() + 10000, x.begin() + 20000, 0.5f);
  x[5000] = 0.004f;   // below -40 dB of the peak: not a start
  x[30000] = 0.002f;  // above -50 dB of the peak: extends the end
  const auto sound = prepared(x, 48000, {.trim_silence = true});
  ASSERT_EQ(sound.samples.size(), (30001 + 1440) - (10000 - 96));
  EXPECT_EQ(sound.samples[96], 0.5f);
  EXPECT_EQ(sound.samples[19999 - (10000 - 96)], 0.5f);
  EXPECT_EQ(sound.samples[30000 - (10000 - 96)], 0.002f);
}

TEST(PrepareSound, SilenceThreshold) {
  struct Case {
    double peak_db;
    bool trim;
    bool silent;
  };
  const Case cases[] = {{-75, false, true}, {-75, true, true}, {-65, false, false}, {-65, true, false}};
  for (const auto& c : cases) {
    const std::vector<float> x(4800, static_cast<float>(std::pow(10, c.peak_db / 20)));
    auto result = prepare_sound(x, 48000, {.trim_silence = c.trim});
    EXPECT_EQ(!result.has_value(), c.silent) << c.peak_db;
  }
  auto zeros = prepare_sound(std::vector<float>(4800, 0.0f), 48000, {.trim_silence = true});
  ASSERT_FALSE(zeros.has_value());
  EXPECT_EQ(zeros.error().code(), "silent");
}

TEST(PrepareSound, LoudnessOfSinesFollowsKWeighting) {
  struct Case {
    double freq;
    double amplitude;
    double lufs;  // NaN: from the weighting's response
  };
  const Case cases[] = {
      {997, 1.0, -3.01}, {997, 0.1, -23.01},  // known results
      {100, 0.5, kNaN},  {1000, 0.3, kNaN},  {5000, 0.5, kNaN}, {12000, 0.2, kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freq);
    const auto sound = prepared(sine(c.freq, c.amplitude, 5 * 48000), 48000);
    const double expected = std::isnan(c.lufs) ? sine_loudness(c.freq, c.amplitude) : c.lufs;
    EXPECT_NEAR(sound.measured_loudness, expected, 0.02);
    EXPECT_DOUBLE_EQ(sound.loudness, sound.measured_loudness);
  }
  // Under 3 s the whole sound is the window.
  EXPECT_NEAR(prepared(sine(997, 1.0, 48000), 48000).measured_loudness, -3.01, 0.02);
}

TEST(PrepareSound, LoudnessIsTheLoudestThreeSecondsWithoutGating) {
  // 1 s of a full-scale tone inside 10 s of a much quieter one: any 3 s window that holds the burst.
  auto x = sine(997, 0.001, 10 * 48000);
  const auto burst = sine(997, 1.0, 48000);
  std::copy(burst.begin(), burst.end(), x.begin() + 5 * 48000);
  const double expected = 10 * std::log10((1.0 + 2 * 1e-6) / 3 * 0.5 * k_weight_power(997)) - 0.691;
  EXPECT_NEAR(prepared(x, 48000).measured_loudness, expected, 0.05);
}

TEST(PrepareSound, TruePeakFindsInterSamplePeaks) {
  struct Case {
    double freq;
    double amplitude;
    double phase;
    double dbtp;
  };
  const Case cases[] = {
      {12000, 1.0, kPi / 4, 0.0},   // samples at ±0.707 (-3.01 dB), peaks half-way between them
      {100, 0.5, 0, db(0.5)},       // slow: the samples reach the peak
      {8000, 0.25, kPi / 6, db(0.25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freq);
    const auto x = sine(c.freq, c.amplitude, 48000, 48000, c.phase);
    EXPECT_NEAR(prepared(x, 48000).true_peak, c.dbtp, 0.15);  // a 24-tap interpolator
  }
  EXPECT_NEAR(db(std::fabs(sine(12000, 1.0, 4, 48000, kPi / 4)[0])), -3.01, 0.01);
}

TEST(PrepareSound, NormalisationTargetsLoudnessWithinLimits) {
  struct Case {
    std::vector<float> x;
    double gain;
  };
  std::vector<float> clicks(5 * 48000, 0.0f);  // sparse impulses: peak bound
  for (std::size_t i = 1000; i < clicks.size(); i += 4800) clicks[i] = 0.5f;
  const double sine_30 = std::pow(10, (-30 + 3.01) / 20);  // 997 Hz at -30 LUFS
  const Case cases[] = {
      {sine(997, sine_30, 5 * 48000), 14.0},       // loudness bound
      {sine(997, 1.0, 5 * 48000), -13.0},          // loud: turned down
      {sine(997, 0.0005, 5 * 48000), 20.0},        // quiet: at most +20 dB
      {clicks, -1 - db(0.5)},                      // true peak at most -1 dBTP
  };
  for (const auto& c : cases) {
    const auto sound = prepared(c.x, 48000, {.normalize = true});
    EXPECT_NEAR(sound.gain, c.gain, 0.05);
    EXPECT_DOUBLE_EQ(sound.loudness, sound.measured_loudness + sound.gain);
    const float factor = static_cast<float>(std::pow(10, sound.gain / 20));
    for (std::size_t i = 1000; i < c.x.size() - 1000; i += 333) EXPECT_FLOAT_EQ(sound.samples[i], c.x[i] * factor);
  }
}

TEST(PrepareSound, LongSoundIsMeasuredAndCutOnItsFirstThirtySeconds) {
  auto x = sine(997, 0.1, 120 * 48000);
  for (std::size_t i = 30 * 48000; i < x.size(); ++i) x[i] *= 10;  // loud after 30 s: not measured
  const auto sound = prepared(x, 48000, {.normalize = true});
  EXPECT_EQ(sound.samples.size(), 1'440'000u);
  EXPECT_EQ(sound.duration, 30.0);
  EXPECT_TRUE(sound.truncated);
  EXPECT_NEAR(sound.measured_loudness, -23.01, 0.02);
  EXPECT_NEAR(sound.gain, 7.01, 0.02);
  EXPECT_FLOAT_EQ(sound.samples.back(), 0.0f);
}

}  // namespace
}  // namespace quavora::sounds::prepare_test
