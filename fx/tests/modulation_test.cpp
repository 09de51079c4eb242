#include "modulation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <vector>

#include "block_harness.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx::modulation_test {
namespace {

using nlohmann::json;
using testing::peak;
using testing::probe;
using testing::run;
using testing::sine;

using testing::build;

TEST(RingMod, MultipliesByTheCarrierFromPhaseZero) {
  const auto in = probe(4800);
  for (const float mix : {0.0f, 0.5f, 1.0f}) {
    const auto out = run(*make_ring_mod(440, mix), in);
    for (std::size_t i = 0; i < in.size(); ++i) {
      const auto carrier = float(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0));
      ASSERT_NEAR(out[i], carrier * in[i] * mix + in[i] * (1.0f - mix), 1e-4f) << mix << " @" << i;
    }
  }
  EXPECT_EQ(run(*make_ring_mod(440, 0), in), in);
}

TEST(Tremolo, GainSwingsByDepth) {
  struct Case {
    float depth, min_gain, max_gain;
  };
  for (const Case c : {Case{0, 1, 1}, Case{0.5f, 0.5f, 1}, Case{1, 0, 1}}) {
    const auto out = run(*make_tremolo(5, c.depth), std::vector<float>(48000, 1.0f));
    EXPECT_NEAR(*std::min_element(out.begin(), out.end()), c.min_gain, 1e-4f) << c.depth;
    EXPECT_NEAR(*std::max_element(out.begin(), out.end()), c.max_gain, 1e-4f) << c.depth;
    // The phase advances before the first sample.
    EXPECT_NEAR(out[0], 1.0f - (float(std::sin(2 * std::numbers::pi * 5 / 48000)) + 1) * c.depth / 2, 1e-6f);
    EXPECT_NEAR(out[4799], 1.0f - c.depth / 2, 1e-4f) << c.depth;  // half a period on: sin back at 0
  }
  const auto in = probe(4800);
  EXPECT_EQ(run(*make_tremolo(5, 0), in), in);
}

TEST(Growl, GainFollowsBandLimitedNoiseWithinDepth) {
  const std::vector<float> ones(48000, 1.0f);
  const auto slow = run(*make_growl(50, 1), ones);
  const auto fast = run(*make_growl(5000, 1), ones);
  EXPECT_EQ(run(*make_growl(50, 1), ones), slow);  // fixed seed
  float slow_step = 0, fast_step = 0;
  for (std::size_t i = 1; i < ones.size(); ++i) {
    ASSERT_GE(slow[i], 0.0f);
    ASSERT_LE(slow[i], 1.0f);
    slow_step = std::max(slow_step, std::abs(slow[i] - slow[i - 1]));
    fast_step = std::max(fast_step, std::abs(fast[i] - fast[i - 1]));
  }
  EXPECT_GT(*std::max_element(fast.begin(), fast.end()) - *std::min_element(fast.begin(), fast.end()), 0.9f);
  EXPECT_LT(slow_step, 0.05f);
  EXPECT_GT(fast_step, 0.3f);
  for (const float x : run(*make_growl(1000, 0.4f), ones))
    ASSERT_THAT(x, ::testing::AllOf(::testing::Ge(0.6f), ::testing::Le(1.0f)));
}

// Output peak over the last 100 ms relative to the input amplitude.
float settled_gain(EffectBlock& block, double hz, double amplitude) {
  const auto out = run(block, sine(48000, hz, amplitude));
  return peak(out, 43200, 48000) / float(amplitude);
}

TEST(Wah, EnvelopeMovesTheBandFromMinToMax) {
  struct Case {
    double hz, amplitude;
    float min_gain, max_gain;
  };
  const Case cases[] = {
      {350, 0.001, 0.95f, 1.05f},  // quiet: closed at min_hz, where the band passes at unity
      {2200, 0.001, 0.0f, 0.3f},   // quiet tone at max_hz is outside the band
      {2200, 0.5, 0.9f, 1.1f},     // loud: open at max_hz
      {350, 0.5, 0.0f, 0.3f},
  };
  for (const Case& c : cases) {
    auto wah = make_wah({});
    EXPECT_THAT(settled_gain(*wah, c.hz, c.amplitude),
                ::testing::AllOf(::testing::Ge(c.min_gain), ::testing::Le(c.max_gain)))
        << c.hz << " Hz at " << c.amplitude;
  }
  // Silence stays silent, and a dry mix passes the input.
  EXPECT_EQ(peak(run(*make_wah({}), std::vector<float>(4800, 0.0f)), 0, 4800), 0.0f);
  const auto in = probe(4800);
  EXPECT_EQ(run(*make_wah({.mix = 0}), in), in);
  // The low-pass output passes lows at unity where the band-pass output passes little.
  EXPECT_NEAR(settled_gain(*make_wah({.min_hz = 2000, .lowpass = true}), 100, 0.001), 1.0f, 0.02f);
}

TEST(Wah, LfoSweepsTheBand) {
  for (const LfoShape shape : {LfoShape::sine, LfoShape::triangle, LfoShape::random}) {
    auto wah = make_wah({.lfo = true, .shape = shape, .rate_hz = 4});
    const auto out = run(*wah, sine(96000, 1000, 0.5));
    float lowest = 10, highest = 0;
    for (std::size_t from = 4800; from + 480 <= out.size(); from += 480) {
      const float p = peak(out, from, from + 480) / 0.5f;
      lowest = std::min(lowest, p);
      highest = std::max(highest, p);
    }
    EXPECT_GT(highest, 0.8f) << int(shape);
    EXPECT_LT(lowest, 0.5f) << int(shape);
  }
}

TEST(Phaser, StartsAtTheTopOfItsSweep) {
  // Two stages notch where each stage turns the phase by 90 degrees, at the sweep frequency. A
  // sweep that hardly moves sits at max_hz.
  const PhaserSettings still{.stages = 2, .rate_hz = 0.001f, .feedback = 0, .mix = 1};
  EXPECT_LT(settled_gain(*make_phaser(still), 2500, 0.5), 0.02f);
  EXPECT_GT(settled_gain(*make_phaser(still), 300, 0.5), 0.5f);

  // A moving sweep moves the notch through a tone.
  auto moving = make_phaser({.stages = 4, .rate_hz = 2, .feedback = 0.5f});
  const auto out = run(*moving, sine(48000, 1000, 0.5));
  float lowest = 10, highest = 0;
  for (std::size_t from = 2400; from + 480 <= out.size(); from += 480) {
    const float p = peak(out, from, from + 480) / 0.5f;
    lowest = std::min(lowest, p);
    highest = std::max(highest, p);
  }
  EXPECT_LT(lowest, 0.2f);
  EXPECT_GT(highest, 0.8f);

  const auto in = probe(4800);
  EXPECT_EQ(run(*make_phaser({.mix = 0}), in), in);
}

TEST(ModulationBlocks, BuiltFromKeysEqualBuiltDirectly) {
  using Make = std::function<std::unique_ptr<EffectBlock>()>;
  struct Case {
    const char* block;
    Make want;
  };
  const Case cases[] = {
      {R"({"type": "ring_mod"})", [] { return make_ring_mod(1000, 0.5f); }},
      {R"({"type": "ring_mod", "hz": 30, "mix": 2})", [] { return make_ring_mod(30, 2); }},
      {R"({"type": "ring_mod", "hz": 90000})", [] { return make_ring_mod(23000, 0.5f); }},
      {R"({"type": "tremolo"})", [] { return make_tremolo(1000, 0.5f); }},
      {R"({"type": "tremolo", "hz": 5, "depth": 0.9})", [] { return make_tremolo(5, 0.9f); }},
      {R"({"type": "growl"})", [] { return make_growl(1000, 0.4f); }},
      {R"({"type": "growl", "hz": 0, "depth": "1"})", [] { return make_growl(1, 0.4f); }},
      {R"({"type": "wah"})", [] { return make_wah({}); }},
      {R"({"type": "wah", "q": 0.7071})", [] { return make_wah({.q = 0.7071f}); }},
      {R"({"type": "wah", "follow": "envelope", "attack_ms": 0, "release_ms": 9000, "open_db": 6, "range_db": 1})",
       [] { return make_wah({.attack_ms = 0.1f, .release_ms = 2000, .open_db = 0, .range_db = 3}); }},
      {R"({"type": "wah", "follow": "lfo", "shape": "random", "rate_hz": 3, "filter": "lowpass", "mix": 0.5})",
       [] { return make_wah({.lfo = true, .shape = LfoShape::random, .rate_hz = 3, .lowpass = true, .mix = 0.5f}); }},
      {R"({"type": "wah", "follow": "LFO", "filter": "highpass", "min_hz": 100, "max_hz": 50, "q": 50})",
       [] { return make_wah({.min_hz = 100, .max_hz = 100, .q = 20}); }},
      {R"({"type": "phaser"})", [] { return make_phaser({}); }},
      {R"({"type": "phaser", "stages": 3})", [] { return make_phaser({.stages = 4}); }},
      {R"({"type": "phaser", "stages": 0})", [] { return make_phaser({.stages = 2}); }},
      {R"({"type": "phaser", "stages": 13})", [] { return make_phaser({.stages = 12}); }},
      {R"({"type": "phaser", "stages": 11, "min_hz": 5, "max_hz": 90000, "rate_hz": 0, "feedback": 3, "mix": 4})",
       [] {
         return make_phaser(
             {.stages = 12, .min_hz = 20, .max_hz = 20000, .rate_hz = 0.001f, .feedback = 0.9f, .mix = 1});
       }},
  };
  const auto in = probe();
  for (const Case& c : cases) {
    auto built = build(c.block);
    EXPECT_EQ(built->latency(), 0u) << c.block;
    EXPECT_EQ(run(*built, in), run(*c.want(), in)) << c.block;
  }
  // Phaser stage counts differ in output.
  EXPECT_NE(run(*make_phaser({.stages = 4}), in), run(*make_phaser({.stages = 6}), in));
}

}  // namespace
}  // namespace quavora::fx::modulation_test
