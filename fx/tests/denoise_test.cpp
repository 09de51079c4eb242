#include "denoise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "block_harness.hpp"
#include "dsp.hpp"
#include "quavora/fx/effects.hpp"
#include "quavora/platform/noise_suppressor_fake.hpp"

namespace quavora::fx::denoise_test {
namespace {

using testing::build;
using testing::db_ratio;
using testing::energy;
using testing::probe;
using testing::run;

TEST(DenoiseBlock, DryTapLinesUpWithTheSuppressorOutput) {
  // The fake returns each frame one frame late times its gain, as the real one does.
  const struct {
    float suppressor_gain;
    std::optional<float> floor_db;
    float expected_gain;
  } cases[] = {
      {1.0f, std::nullopt, 1.0f},
      {0.5f, std::nullopt, 0.5f},
      {0.0f, 0.0f, 1.0f},
      {1.0f, -6.0f, 1.0f},
      {0.0f, -20.0f, 0.1f},
  };
  const auto in = probe(20000);
  for (const auto& c : cases) {
    auto block = make_denoise(c.floor_db, std::make_unique<platform::FakeNoiseSuppressor>(c.suppressor_gain));
    EXPECT_EQ(block->latency(), 960u);
    const auto out = run(*block, in);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float want = i < 960 ? 0.0f : in[i - 960] * c.expected_gain;
      ASSERT_NEAR(out[i], want, 1e-6f) << "case " << c.suppressor_gain << " at " << i;
    }
  }
}

// Tone bursts in steady noise through the system suppressor: the gaps lose at least 8 dB, and the
// tone comes out where the dry tap puts it, at its level.
TEST(DenoiseBlock, RemovesSteadyNoiseBetweenToneBursts) {
  constexpr std::size_t kPeriod = 28800;  // 300 ms tone, 300 ms gap
  std::vector<float> in(kPeriod * 10);
  Xorshift32 rng(5);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double t = double(i) / 48000.0;
    const bool tone = i % kPeriod < kPeriod / 2;
    const double voice =
        tone ? 0.2 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 660 * t) : 0.0;
    in[i] = float(voice + 0.02 * rng.next());
  }
  auto block = build(R"({"type": "denoise"})");
  const auto out = run(*block, in);

  double noise_in = 0.0;
  double noise_out = 0.0;
  for (std::size_t burst = 4; burst < 10; ++burst) {  // after the noise estimate settles
    const std::size_t gap = burst * kPeriod + kPeriod / 2;
    noise_in += energy(in, gap + 2400, gap + kPeriod / 2 - 2400);
    noise_out += energy(out, gap + 960 + 2400, std::min(gap + 960 + kPeriod / 2 - 2400, out.size()));
  }
  EXPECT_LT(db_ratio(noise_out, noise_in), -8.0);

  // The tone lines up with the input delayed by 960 samples.
  const std::size_t from = 8 * kPeriod + 2400;
  const std::size_t to = 8 * kPeriod + kPeriod / 2 - 2400;
  std::size_t best_lag = 0;
  double best = -1.0;
  for (std::size_t lag = 900; lag <= 1020; ++lag) {
    double c = 0.0;
    for (std::size_t i = from; i < to; ++i) c += double(in[i]) * double(out[i + lag]);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  EXPECT_EQ(best_lag, 960u);
  EXPECT_GT(db_ratio(energy(out, from + 960, to + 960), energy(in, from, to)), -1.0);
}

}  // namespace
}  // namespace quavora::fx::denoise_test
