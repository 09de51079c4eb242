#include "delays.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include "block_harness.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx::delays_test {
namespace {

using nlohmann::json;
using testing::impulse;
using testing::probe;
using testing::run;

using testing::build;

TEST(DelayBlock, DelaysByExactlyTheRoundedSamples) {
  const auto in = probe(6000);
  EXPECT_EQ(run(*make_delay(0), in), in);
  EXPECT_EQ(make_delay(0)->latency(), 0u);

  struct Case {
    float ms;
    std::size_t lag;
  };
  for (const Case c : {Case{10, 480}, Case{0.01f, 0}, Case{0.011f, 1}, Case{100, 4800}}) {
    auto block = make_delay(c.ms);
    EXPECT_EQ(block->latency(), c.lag) << c.ms;
    const auto out = run(*block, in);
    for (std::size_t i = 0; i < in.size(); ++i)
      ASSERT_EQ(out[i], i < c.lag ? 0.0f : in[i - c.lag]) << c.ms << " @" << i;
  }
}

TEST(CombBlock, ImpulseRepeatsEveryLagPlusOneWithFeedbackGain) {
  struct Case {
    float ms, feedback, mix;
    std::size_t period;
  };
  for (const Case c : {Case{7, 0.5f, 0.5f, 337}, Case{1, -0.7f, 1.0f, 49}, Case{0.1f, 0.3f, 0.8f, 6}}) {
    const auto out = run(*make_comb(c.ms, c.feedback, c.mix), impulse(5 * c.period));
    for (std::size_t i = 0; i < out.size(); ++i) {
      float want = 0.0f;
      if (i % c.period == 0) {
        want = (1.0f - c.feedback) * c.mix * std::pow(c.feedback, float(i / c.period));
        if (i == 0) want += 1.0f - c.mix;
      }
      ASSERT_NEAR(out[i], want, 1e-6f) << c.ms << " @" << i;
    }
  }
  // A loop gain of 1 or more is not limited: it grows.
  const auto grows = run(*make_comb(1, -1.5f, 1), impulse(49 * 4 + 1));
  EXPECT_FLOAT_EQ(grows[49 * 4], (1.0f + 1.5f) * std::pow(1.5f, 4.0f));
}

TEST(EchoBlock, FirstRepeatAtLagPlusOneThenFilteredFeedback) {
  const auto out = run(*make_echo(10, 0.5f, 20000, 0.4f), impulse(481 * 3));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(testing::peak(out, 1, 481), 0.0f);
  EXPECT_FLOAT_EQ(out[481], 0.4f);  // the dry path stays at full level, the repeat at mix
  // The second repeat went through the low-pass: close to mix·feedback, spread by the filter.
  EXPECT_NEAR(out[962] + out[963] + out[964], 0.4f * 0.5f, 0.05f);
  // A dark low-pass takes the highs out of the second repeat.
  const auto dark = run(*make_echo(10, 0.5f, 200, 0.4f), impulse(481 * 3));
  EXPECT_LT(std::abs(dark[962]), 0.01f);

  const auto in = probe(4000);
  EXPECT_EQ(run(*make_echo(10, 0.9f, 4000, 0), in), in);
}

TEST(DelayBlocks, BuiltFromKeysEqualBuiltDirectly) {
  using Make = std::function<std::unique_ptr<EffectBlock>()>;
  struct Case {
    const char* block;
    Make want;
  };
  const Case cases[] = {
      {R"({"type": "delay"})", [] { return make_delay(0); }},
      {R"({"type": "delay", "ms": 10})", [] { return make_delay(10); }},
      {R"({"type": "delay", "ms": 5000})", [] { return make_delay(1000); }},
      {R"({"type": "delay", "ms": -3})", [] { return make_delay(0); }},
      {R"({"type": "comb"})", [] { return make_comb(7, 0.5f, 0.5f); }},
      {R"({"type": "comb", "ms": 0, "feedback": 1.2, "mix": 2})", [] { return make_comb(0.1f, 1.2f, 2); }},
      {R"({"type": "comb", "ms": 1e40})", [] { return make_comb(7, 0.5f, 0.5f); }},
      {R"({"type": "echo"})", [] { return make_echo(350, 0.4f, 4000, 0.4f); }},
      {R"({"type": "echo", "ms": 0, "feedback": 2, "lpf_hz": 90000, "mix": 0.8})",
       [] { return make_echo(1, 0.95f, 90000, 0.8f); }},
      {R"({"type": "echo", "ms": 3000, "feedback": -1})", [] { return make_echo(2000, 0, 4000, 0.4f); }},
      {R"({"type": "chorus"})", [] { return make_modulated_delay({}); }},
      {R"({"type": "chorus", "voices": 0, "mix": 1})", [] { return make_modulated_delay({.voices = 1, .mix = 1}); }},
      {R"({"type": "chorus", "voices": 9, "shape": "random", "feedback": 2})",
       [] { return make_modulated_delay({.voices = 4, .feedback = 0.95f, .shape = LfoShape::random}); }},
      {R"({"type": "chorus", "delay_ms": 80, "depth_ms": -1, "rate_hz": 100, "shape": "triangle"})",
       [] {
         return make_modulated_delay({.delay_ms = 50, .depth_ms = 0, .rate_hz = 40, .shape = LfoShape::triangle});
       }},
      {R"({"type": "flanger"})",
       [] {
         return make_modulated_delay(
             {.voices = 1, .delay_ms = 2.5f, .depth_ms = 2, .rate_hz = 0.25f, .feedback = 0.6f, .mix = 0.5f});
       }},
      {R"({"type": "flanger", "voices": 2, "mix": 1, "feedback": -0.3})",
       [] {
         return make_modulated_delay(
             {.voices = 2, .delay_ms = 2.5f, .depth_ms = 2, .rate_hz = 0.25f, .feedback = -0.3f, .mix = 1});
       }},
      {R"({"type": "vibrato"})", [] { return make_modulated_delay(vibrato_settings(6, 40, LfoShape::sine)); }},
      {R"({"type": "vibrato", "hz": 50, "cents": 900, "shape": "triangle"})",
       [] { return make_modulated_delay(vibrato_settings(20, 300, LfoShape::triangle)); }},
  };
  const auto in = probe();
  for (const Case& c : cases) {
    auto built = build(c.block);
    auto want = c.want();
    EXPECT_EQ(built->latency(), want->latency()) << c.block;
    EXPECT_EQ(run(*built, in), run(*want, in)) << c.block;
  }
}

// With one tap and a ramp input, the output is the ramp minus the tap's delay (linear
// interpolation is exact on a ramp), so the delay can be read back sample by sample.
struct DelayRange {
  float min = std::numeric_limits<float>::max();
  float max = std::numeric_limits<float>::lowest();
};

DelayRange measure_delay(EffectBlock& block, std::size_t seconds) {
  std::vector<float> ramp(48000 * seconds);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i);
  const auto out = run(block, ramp);
  DelayRange range;
  for (std::size_t i = 2400; i < out.size(); ++i) {
    const float delay = ramp[i] - out[i];
    range.min = std::min(range.min, delay);
    range.max = std::max(range.max, delay);
  }
  return range;
}

TEST(ModulatedDelay, SweepsBaseMinusDepthToBasePlusDepth) {
  struct Case {
    const char* block;
    float min, max;
    std::uint64_t latency;
  };
  const Case cases[] = {
      {R"({"type": "chorus", "voices": 1, "mix": 1})", 672, 1056, 864},  // 18 ms ± 4 ms
      {R"({"type": "chorus", "voices": 1, "mix": 1, "shape": "triangle"})", 672, 1056, 864},
      {R"({"type": "flanger", "mix": 1, "feedback": 0})", 24, 216, 120},                // 2.5 ms ± 2 ms
      {R"({"type": "flanger", "mix": 1, "feedback": 0, "depth_ms": 5})", 1, 481, 241},  // base raised to depth + 1
      {R"({"type": "vibrato"})", 48, 107.52f, 78},                                      // 1.62 ms ± 0.62 ms
      {R"({"type": "vibrato", "cents": 300, "hz": 0.5})", 48, 1968, 1008},              // depth capped at 20 ms
  };
  for (const Case& c : cases) {
    auto block = build(c.block);
    EXPECT_EQ(block->latency(), c.latency) << c.block;
    const DelayRange range = measure_delay(*block, 5);
    EXPECT_NEAR(range.min, c.min, 0.1f) << c.block;
    EXPECT_NEAR(range.max, c.max, 0.1f) << c.block;
  }

  // Random targets stay inside the range without reaching a fixed cycle's extremes exactly.
  auto random = build(R"({"type": "chorus", "voices": 1, "mix": 1, "shape": "random", "rate_hz": 5})");
  const DelayRange range = measure_delay(*random, 5);
  EXPECT_GE(range.min, 672.0f - 0.1f);
  EXPECT_LE(range.max, 1056.0f + 0.1f);
  EXPECT_GT(range.max - range.min, 100.0f);
}

TEST(ModulatedDelay, LatencyOnlyWhenFullyWet) {
  EXPECT_EQ(build(R"({"type": "chorus"})")->latency(), 0u);
  EXPECT_EQ(build(R"({"type": "chorus", "mix": 0.998})")->latency(), 0u);
  EXPECT_EQ(build(R"({"type": "chorus", "mix": 0.999})")->latency(), 864u);
}

TEST(ModulatedDelay, FeedbackRecirculatesTheWetSignal) {
  // Zero depth: a fixed delay of 120 samples whose wet output is fed back.
  auto block = make_modulated_delay({.voices = 1, .delay_ms = 2.5f, .depth_ms = 0, .feedback = 0.5f, .mix = 1});
  const auto out = run(*block, impulse(400));
  EXPECT_FLOAT_EQ(out[120], 1.0f);
  EXPECT_FLOAT_EQ(out[241], 0.5f);  // the wet value is fed back with the next write
  EXPECT_FLOAT_EQ(out[362], 0.25f);
}

}  // namespace
}  // namespace quavora::fx::delays_test
