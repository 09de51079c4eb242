#include "dynamics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp.hpp"

namespace quavora::fx::dynamics_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> run(EffectBlock& block, std::vector<float> samples) {
  block.process(samples);
  return samples;
}

std::vector<float> constant(std::size_t n, float value) { return std::vector<float>(n, value); }

std::vector<float> sine(std::size_t n, float amplitude, double hz) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / 48000.0));
  return out;
}

float max_abs(const std::vector<float>& x) {
  float m = 0.0f;
  for (const float v : x) m = std::max(m, std::abs(v));
  return m;
}

// ---------------------------------------------------------------------------------------------
// gate (threshold -20 dB: opens above 0.1, closes below 0.0631)

TEST(Gate, StaysClosedUpToTheOpenThresholdAndRampsUpWith2ms) {
  const auto gate = make_gate(-20.0f);
  EXPECT_THAT(run(*gate, constant(4800, 0.0f)), ::testing::Each(0.0f));
  // The envelope never exceeds a level of exactly 0.1: the comparison is strict.
  EXPECT_THAT(run(*gate, constant(48000, 0.1f)), ::testing::Each(0.0f));
  EXPECT_THAT(run(*gate, constant(4800, 0.1001f)), ::testing::Contains(::testing::Gt(0.0f)));

  // From silence the 1 ms attack crosses 0.1 when 0.1001·(1 - c^(n+1)) > 0.1.
  const auto fresh = make_gate(-20.0f);
  const auto out = run(*fresh, constant(4800, 0.1001f));
  const auto first = std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
  ASSERT_NE(first, out.end());
  const double crossing = std::log(1.0 - 0.1 / 0.1001) / std::log(double(kCoefficient1ms)) - 1.0;
  EXPECT_NEAR(double(first - out.begin()), std::ceil(crossing), 1.0);
  EXPECT_FLOAT_EQ(*first, 0.1001f * (1.0f - kCoefficient2ms));
  EXPECT_NEAR(first[96], 0.1001 * (1.0 - std::pow(double(kCoefficient2ms), 97.0)), 1e-6);
  EXPECT_NEAR(out.back(), 0.1001f, 1e-6);
}

TEST(Gate, ClosesFourDbBelowAndFallsWith80ms) {
  const auto gate = make_gate(-20.0f);
  run(*gate, constant(24000, 0.2f));
  // Between the two thresholds an open gate stays open.
  EXPECT_NEAR(run(*gate, constant(48000, 0.07f)).back(), 0.07f, 1e-6);

  const auto out = run(*gate, constant(48000, 0.05f));
  EXPECT_NEAR(out[0], 0.05f, 1e-6);  // the 60 ms release takes a while to reach 0.0631
  const auto closing = std::adjacent_find(out.begin(), out.end(), std::greater<>());
  ASSERT_NE(closing, out.end());
  const std::size_t at = std::size_t(closing - out.begin()) + 1;
  for (std::size_t i = at; i < at + 100; ++i) EXPECT_NEAR(out[i + 1] / out[i], kCoefficient80ms, 1e-6) << i;
  EXPECT_LT(out.back(), 0.05f * 1e-3f);
}

// ---------------------------------------------------------------------------------------------
// comp

TEST(Comp, SteadyGainAboveTheThreshold) {
  const auto comp =
      make_comp(CompSettings{.threshold_db = -24, .ratio = 3, .attack_ms = 5, .release_ms = 80, .makeup_db = 2});
  const double level_db = 20.0 * std::log10(0.5);
  const double gain_db = -24.0 + (level_db + 24.0) / 3.0 - level_db + 2.0;
  EXPECT_NEAR(run(*comp, constant(48000, 0.5f)).back(), 0.5 * std::pow(10.0, gain_db / 20.0), 2e-6);
  EXPECT_NEAR(run(*comp, constant(48000, -0.5f)).back(), -0.5 * std::pow(10.0, gain_db / 20.0), 2e-6);
}

TEST(Comp, BelowTheThresholdOnlyMakeupApplies) {
  const auto comp = make_comp(CompSettings{.threshold_db = -10, .makeup_db = 6});
  const auto in = sine(4800, 0.25f, 440);
  const auto out = run(*comp, in);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * db_to_gain(6.0f)) << i;
}

TEST(Comp, RatioBelowOneActsAsOneAndTimesHaveAFloor) {
  const auto in = sine(9600, 0.9f, 300);
  auto half = make_comp(CompSettings{.ratio = 0.5f, .makeup_db = 6});
  auto one = make_comp(CompSettings{.ratio = 1.0f, .makeup_db = 6});
  const auto out = run(*half, in);
  EXPECT_EQ(out, run(*one, in));
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i] * db_to_gain(6.0f), 1e-5) << i;

  auto zero_times = make_comp(CompSettings{.attack_ms = 0, .release_ms = -5});
  auto floor_times = make_comp(CompSettings{.attack_ms = 0.01f, .release_ms = 0.01f});
  EXPECT_EQ(run(*zero_times, in), run(*floor_times, in));
}

// ---------------------------------------------------------------------------------------------
// limiter

TEST(Limiter, FullScaleStepNeverExceedsTheCeiling) {
  const auto limiter = make_limiter(-1.0f);
  std::vector<float> in = constant(480, 0.0f);
  in.resize(5280, 1.0f);
  in.resize(10080, -1.0f);
  const auto out = run(*limiter, in);
  EXPECT_LE(max_abs(out), kOutputCeiling);
  EXPECT_EQ(out[480], kOutputCeiling);
  EXPECT_EQ(out.back(), -kOutputCeiling);
}

TEST(Limiter, QuietSignalPassesUnchangedOnceThePeakHasReleased) {
  const auto limiter = make_limiter(-1.0f);
  run(*limiter, constant(4800, 1.0f));
  const auto in = sine(96000, 0.5f, 220);
  const auto out = run(*limiter, in);
  EXPECT_LE(max_abs(out), 0.5f);
  EXPECT_TRUE(std::equal(out.end() - 48000, out.end(), in.end() - 48000));

  // Below the ceiling from the start: untouched.
  const auto quiet = sine(4800, 0.4f, 440);
  EXPECT_EQ(run(*make_limiter(-6.0f), quiet), quiet);
}

TEST(Limiter, OutputLimiterTakesNonFiniteSamplesAsZero) {
  const auto limiter = make_output_limiter();
  EXPECT_THAT(run(*limiter, {0.5f, kNaN, kInf, -kInf, 0.5f, 2.0f, -kNaN}),
              ::testing::ElementsAre(0.5f, 0.0f, 0.0f, 0.0f, 0.5f, kOutputCeiling, 0.0f));

  // The same signal without the faulty samples: finite input gives the plain limiter's output.
  const auto in = sine(9600, 1.5f, 150);
  EXPECT_EQ(run(*make_output_limiter(), in), run(*make_limiter(-1.0f), in));
}

// ---------------------------------------------------------------------------------------------
// drive, clip, crush

TEST(Drive, BlendsTanhOfTheDrivenSignalWithTheDry) {
  const std::vector<float> in{-1.0f, -0.2f, 0.0f, 0.05f, 0.7f};
  const float d = std::pow(10.0f, 6.0f / 20.0f);
  const auto full = run(*make_drive(6.0f, 1.0f), in);
  const auto quarter = run(*make_drive(6.0f, 0.25f), in);
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_FLOAT_EQ(full[i], std::tanh(in[i] * d)) << i;
    EXPECT_FLOAT_EQ(quarter[i], 0.25f * std::tanh(in[i] * d) + 0.75f * in[i]) << i;
  }
}

TEST(Clip, LimitsTheDrivenSignalToHalfScale) {
  EXPECT_THAT(run(*make_clip(0.0f), {-2.0f, -0.5f, -0.3f, 0.0f, 0.3f, 0.7f}),
              ::testing::ElementsAre(-0.5f, -0.5f, -0.3f, 0.0f, 0.3f, 0.5f));
  EXPECT_THAT(run(*make_clip(12.0f), {0.1f, -0.1f, 0.2f}),
              ::testing::ElementsAre(::testing::FloatEq(0.1f * db_to_gain(12.0f)),
                                   ::testing::FloatEq(-0.1f * db_to_gain(12.0f)), 0.5f));
}

TEST(Crush, HoldsEveryTakenSampleUntilThePhaseWraps) {
  // Step 0.25: the phase starts at 1, so sample 0 is taken, then 3, 7, 11, ...
  const std::vector<float> in{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
  const auto q = [](float x) { return std::round(x * 128.0f) / 128.0f; };
  EXPECT_THAT(run(*make_crush(12000, 8, 1), in),
              ::testing::ElementsAre(q(0.1f), q(0.1f), q(0.1f), q(0.4f), q(0.4f), q(0.4f), q(0.4f), q(0.8f), q(0.8f)));
  // A rate of 0 takes the first sample only; rates above 48 kHz act as 48 kHz.
  EXPECT_THAT(run(*make_crush(0, 8, 1), in), ::testing::Each(q(0.1f)));
  EXPECT_EQ(run(*make_crush(96000, 3, 1), in), run(*make_crush(48000, 3, 1), in));
}

TEST(Crush, RoundsHalfAwayFromZeroAndMixes) {
  // One bit: whole numbers.
  EXPECT_THAT(run(*make_crush(48000, 1, 1), {0.4f, 0.5f, -0.5f, 1.49f, -1.6f}),
              ::testing::ElementsAre(0.0f, 1.0f, -1.0f, 1.0f, -2.0f));
  // Two bits: halves; half the wet signal.
  EXPECT_THAT(
      run(*make_crush(48000, 2, 0.5f), {0.3f, -0.7f}),
      ::testing::ElementsAre(::testing::FloatEq(0.5f * 0.3f + 0.5f * 0.5f), ::testing::FloatEq(0.5f * -0.7f + 0.5f * -0.5f)));
}

}  // namespace
}  // namespace quavora::fx::dynamics_test
