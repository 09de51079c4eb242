#include "texture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "block_harness.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx::texture_test {
namespace {

using nlohmann::json;
using testing::probe;
using testing::run;
using testing::sine;

std::unique_ptr<EffectBlock> build(const std::string& text) {
  auto built = build_block(json::parse(text));
  EXPECT_TRUE(built.has_value()) << text << ": " << (built ? "" : built.error());
  return built ? std::move(*built) : make_breath(0.0f);
}

std::vector<float> added(const std::vector<float>& in, const std::vector<float>& out) {
  std::vector<float> d(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) d[i] = out[i] - in[i];
  return d;
}

// Bursts of generated sound: runs of non-zero differences separated by at least `gap` zeros.
std::size_t count_bursts(const std::vector<float>& d, std::size_t gap) {
  std::size_t bursts = 0;
  std::size_t quiet = gap;
  for (float v : d) {
    if (v != 0.0f) {
      if (quiet >= gap) ++bursts;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return bursts;
}

TEST(TextureBlocks, SameSettingsGiveTheSameOutputAndReportNoLatency) {
  const auto in = probe(48000);
  for (const char* text : {R"({"type": "noise_bed"})", R"({"type": "noise_bed", "follow_gate_db": -30, "squelch_db": -20})",
                           R"({"type": "breath", "level": 0.3})", R"({"type": "crackle", "rate_hz": 200})",
                           R"({"type": "dropout", "rate_hz": 20})", R"({"type": "dropout", "rate_hz": 20, "mode": "repeat"})"}) {
    auto a = build(text);
    auto b = build(text);
    EXPECT_EQ(a->latency(), 0u) << text;
    const auto out = run(*a, in);
    EXPECT_EQ(out, run(*b, in)) << text;
    EXPECT_NE(out, in) << text;
  }
}

TEST(TextureBlocks, BuiltFromJsonEqualsBuiltDirectly) {
  const auto in = probe(30000);
  struct Case {
    const char* text;
    std::unique_ptr<EffectBlock> direct;
  };
  Case cases[] = {
      {R"({"type": "noise_bed", "db": -20, "hpf_hz": 200, "lpf_hz": 6000, "follow_gate_db": -25, "squelch_db": "x"})",
       make_noise_bed({.db = -20, .hpf_hz = 200, .lpf_hz = 6000, .follow_gate_db = -25.0f})},
      {R"({"type": "breath"})", make_breath(0.05f)},
      {R"({"type": "crackle", "rate_hz": 5000, "db": 10, "follow": -1, "hpf_hz": 500})",
       make_crackle({.rate_hz = 2000, .db = 0, .follow = 0, .hpf_hz = 500})},
      {R"({"type": "dropout", "rate_hz": 1e300, "min_ms": 1, "max_ms": 2, "depth": 0.5, "mode": "Repeat"})",
       make_dropout({.min_ms = 5, .max_ms = 5, .depth = 0.5f})},
      {R"({"type": "dropout", "rate_hz": 30, "min_ms": 300, "max_ms": 100, "mode": "repeat"})",
       make_dropout({.rate_hz = 20, .min_ms = 300, .max_ms = 300, .repeat = true})},
  };
  for (Case& c : cases) EXPECT_EQ(run(*build(c.text), in), run(*c.direct, in)) << c.text;
}

TEST(NoiseBedBlock, SteadyBedFadesInOver15ms) {
  const std::vector<float> silence(48000, 0.0f);
  const auto out = run(*make_noise_bed({.db = -20}), silence);
  auto rms = [&](std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(out[i]) * out[i];
    return std::sqrt(sum / double(to - from));
  };
  const double steady = rms(24000, 48000);
  EXPECT_GT(steady, 0.01);
  EXPECT_LT(rms(0, 240), 0.5 * steady);
  EXPECT_NEAR(rms(4800, 24000), steady, 0.2 * steady);
}

TEST(NoiseBedBlock, GateClosingAddsA140msTailOnlyWithSquelch) {
  // Voice for 0.5 s, then silence: the gate closes shortly after.
  auto in = sine(48000, 300, 0.5);
  std::fill(in.begin() + 24000, in.end(), 0.0f);
  const auto plain = added(in, run(*make_noise_bed({.db = -200, .follow_gate_db = -30.0f}), in));
  const auto tail =
      added(in, run(*make_noise_bed({.db = -200, .follow_gate_db = -30.0f, .squelch_db = -10.0f}), in));
  EXPECT_LT(testing::peak(plain, 0, 48000), 1e-6f);
  EXPECT_LT(testing::peak(tail, 0, 24000), 1e-6f);
  std::size_t first = 0, last = 0;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (std::abs(tail[i]) > 1e-6f) {
      if (first == 0) first = i;
      last = i;
    }
  }
  ASSERT_GT(first, 24000u);
  EXPECT_LE(last - first, 6720u);
  EXPECT_GT(last - first, 6000u);
  EXPECT_GT(testing::peak(tail, first, first + 500), 0.05f);
}

TEST(BreathBlock, FollowsTheVoiceAndIsSilentInSilence) {
  auto in = sine(24000, 200, 0.5);
  std::fill(in.begin(), in.begin() + 4800, 0.0f);
  const auto d = added(in, run(*make_breath(0.1f), in));
  EXPECT_EQ(testing::peak(d, 0, 4800), 0.0f);
  EXPECT_GT(testing::peak(d, 12000, 24000), 0.005f);
  EXPECT_EQ(run(*make_breath(0.0f), in), in);
}

TEST(CrackleBlock, BurstRateMatchesOverALongRun) {
  // Constant level with follow 0; a burst lasts at most 143 samples plus the filter ring-out.
  const std::vector<float> silence(48000 * 20, 0.0f);
  for (const float rate : {0.0f, 5.0f, 20.0f}) {
    const auto out = run(*make_crackle({.rate_hz = rate, .db = 0, .follow = 0}), silence);
    if (rate == 0.0f) {
      EXPECT_EQ(testing::peak(out, 0, out.size()), 0.0f);
      continue;
    }
    // Filter tails decay below the float range well before the next burst is likely.
    std::vector<float> loud(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) loud[i] = std::abs(out[i]) > 1e-4f ? 1.0f : 0.0f;
    const double expected = rate * 20.0;
    EXPECT_NEAR(double(count_bursts(loud, 400)), expected, 0.25 * expected) << rate;
  }
}

TEST(CrackleBlock, FollowScalesWithTheVoiceLevel) {
  const auto quiet = sine(48000, 150, 0.01);
  const auto loud = sine(48000, 150, 0.5);
  const auto d_quiet = added(quiet, run(*make_crackle({.rate_hz = 200, .db = 0, .follow = 1}), quiet));
  const auto d_loud = added(loud, run(*make_crackle({.rate_hz = 200, .db = 0, .follow = 1}), loud));
  const auto d_const = added(quiet, run(*make_crackle({.rate_hz = 200, .db = 0, .follow = 0}), quiet));
  // Same bursts (same seed): the loud voice doubles the constant crackle, the quiet one shrinks it.
  for (std::size_t i = 4800; i < 48000; ++i) {
    ASSERT_NEAR(d_loud[i], 2.0f * d_const[i], 1e-5f) << i;
  }
  EXPECT_LT(testing::peak(d_quiet, 4800, 48000), 0.25f * testing::peak(d_const, 4800, 48000));
}

TEST(DropoutBlock, RateZeroOrDepthZeroChangesNothing) {
  const auto in = probe(48000);
  EXPECT_EQ(run(*make_dropout({.rate_hz = 0}), in), in);
  const auto out = run(*make_dropout({.rate_hz = 20, .depth = 0}), in);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6f) << i;
}

TEST(DropoutBlock, DropRateAndLengthMatchOverALongRun) {
  // With full depth a drop-out takes the output toward zero; count and measure the near-silent stretches.
  const std::vector<float> ones(48000 * 60, 1.0f);
  const auto out = run(*make_dropout({.rate_hz = 2, .min_ms = 50, .max_ms = 50}), ones);
  std::size_t drops = 0;
  std::size_t longest = 0;
  std::size_t current = 0;
  for (float v : out) {
    if (v < 0.5f) {
      if (current++ == 0) ++drops;
      longest = std::max(longest, current);
    } else {
      current = 0;
    }
  }
  // Draws pause during a drop-out, so the rate is per second of undropped signal.
  EXPECT_NEAR(double(drops), 2.0 * 60 * 0.9, 0.25 * 120.0);
  EXPECT_NEAR(double(longest), 2400.0, 48.0);
}

TEST(DropoutBlock, RepeatModeReplaysTheRecentPast) {
  // A ramp makes replayed samples recognisable: during a drop-out the output falls back to earlier values.
  std::vector<float> ramp(48000 * 5);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / float(ramp.size());
  const auto out = run(*make_dropout({.rate_hz = 5, .min_ms = 100, .max_ms = 100, .repeat = true}), ramp);
  std::size_t replayed = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_LE(out[i], ramp[i] + 1e-6f) << i;
    if (ramp[i] - out[i] > 1200.0f / float(ramp.size())) ++replayed;
  }
  EXPECT_GT(replayed, 4800u);
}

}  // namespace
}  // namespace quavora::fx::texture_test
