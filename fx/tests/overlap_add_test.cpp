#include "overlap_add.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <vector>

#include "block_harness.hpp"
#include "dsp.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx::overlap_add_test {
namespace {

using testing::build;
using testing::db_ratio;
using testing::energy;
using testing::impulse;
using testing::probe;
using testing::run;

TEST(RobotizeBlock, FftSizeIsLimitedThenRaisedToAPowerOfTwo) {
  const struct {
    const char* text;
    std::uint64_t latency;
  } cases[] = {
      {R"({"type": "robotize"})", 1024},
      {R"({"type": "robotize", "fft": 300})", 512},
      {R"({"type": "robotize", "fft": 100000})", 4096},
      {R"({"type": "robotize", "fft": 10})", 256},
      {R"({"type": "robotize", "fft": 512.5})", 1024},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.text)->latency(), c.latency) << c.text;
}

// An impulse makes every grain whose window holds it a single spike: grains every H samples, each
// centred half a window after it is made, weighted by where the impulse sits in the window.
TEST(RobotizeBlock, ImpulseGivesOneSpikePerGrainAtTheHopRate) {
  const struct {
    float pitch_hz;
    std::size_t n;
    std::size_t hop;
  } cases[] = {{110.0f, 1024, 436}, {1000.0f, 256, 48}, {30.0f, 4096, 1600}};
  for (const auto& c : cases) {
    auto block = make_robotize(c.pitch_hz, c.n);
    const auto out = run(*block, impulse(3 * c.n));
    std::vector<float> expected(out.size(), 0.0f);
    for (std::size_t grain = c.hop - 1; grain < c.n; grain += c.hop) {
      const std::size_t k = c.n - 1 - grain;  // the impulse's place in the window
      expected[grain + c.n / 2] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(k) / double(c.n)));
    }
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 2e-5) << c.pitch_hz << " at " << i;
  }
}

TEST(DereverbBlock, StrengthZeroDelaysBy511) {
  auto block = build(R"({"type": "dereverb", "strength": 0})");
  EXPECT_EQ(block->latency(), 512u);
  const auto in = probe(20000);
  const auto out = run(*block, in);
  for (std::size_t i = 1024; i < out.size(); ++i) ASSERT_NEAR(out[i], in[i - 511], 1e-5f) << i;
}

// Noise that stops and leaves a tail decaying as a 0.5 s room would. In the steady part the present
// power equals the remembered power, so the gain settles at 1 - m (m = 0.246 for 50 ms at 0.5 s);
// in the tail the decay matches the model and the gain falls further, down to the floor.
TEST(DereverbBlock, CutsADecayingTailMoreThanSteadySound) {
  constexpr std::size_t kSteady = 24000;
  std::vector<float> in(kSteady + 48000);
  Xorshift32 rng(17);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double tail_s = i < kSteady ? 0.0 : double(i - kSteady) / 48000.0;
    in[i] = float(0.3 * rng.next() * std::pow(10.0, -3.0 * tail_s / 0.5));
  }
  const auto dry = run(*build(R"({"type": "dereverb", "strength": 0})"), in);
  const auto change_db = [&](const char* text, std::size_t from, std::size_t to) {
    const auto wet = run(*build(text), in);
    return db_ratio(energy(wet, from, to), energy(dry, from, to));
  };
  const std::size_t steady_from = 12000 + 512;
  const std::size_t tail_from = kSteady + 4800 + 512;  // 100 ms into the tail
  const std::size_t tail_to = kSteady + 19200 + 512;
  const char* normal = R"({"type": "dereverb", "t60_s": 0.5, "delay_ms": 50, "floor_db": -10})";
  const char* strong = R"({"type": "dereverb", "t60_s": 0.5, "delay_ms": 50, "floor_db": -10, "strength": 10})";

  const double steady = change_db(normal, steady_from, kSteady);
  EXPECT_NEAR(steady, 20.0 * std::log10(1.0 - std::pow(10.0, -6.0 * (19.0 * 128.0 / 48000.0) / 0.5)), 1.0);
  EXPECT_LT(change_db(normal, tail_from, tail_to), steady - 3.0);
  EXPECT_NEAR(change_db(strong, tail_from, tail_to), -10.0, 0.5);
}

TEST(OverlapAddBlocks, BuiltFromJsonEqualsBuiltDirectly) {
  const auto in = probe(30000);
  struct Case {
    const char* text;
    std::unique_ptr<EffectBlock> direct;
  };
  Case cases[] = {
      {R"({"type": "robotize", "pitch_hz": 5, "fft": 2000})", make_robotize(30.0f, 2048)},
      {R"({"type": "dereverb", "t60_s": 9, "delay_ms": 1, "floor_db": -20, "strength": 2})",
       make_dereverb({.t60_s = 5, .delay_ms = 5, .floor_db = -20, .strength = 2})},
  };
  for (Case& c : cases) EXPECT_EQ(run(*build(c.text), in), run(*c.direct, in)) << c.text;
}

}  // namespace
}  // namespace quavora::fx::overlap_add_test
