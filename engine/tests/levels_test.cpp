#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/levels.hpp"

namespace quavora::engine {
namespace {

TEST(ApplyGainSoftClip, LinearBelowKneeAndSoftAbove) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> samples{0.0f, 0.25f, -0.4f, 0.5f, -1.0f, 10.0f, nan};
  apply_gain_soft_clip(samples, 2.0f);
  const float width = 1.0f - 0.9f;
  EXPECT_EQ(samples[0], 0.0f);
  EXPECT_EQ(samples[1], 0.5f);
  EXPECT_EQ(samples[2], -0.8f);
  EXPECT_FLOAT_EQ(samples[3], 0.9f + width * std::tanh((1.0f - 0.9f) / width));
  EXPECT_FLOAT_EQ(samples[4], -(0.9f + width * std::tanh((2.0f - 0.9f) / width)));
  EXPECT_GT(samples[5], 0.99f);
  EXPECT_LE(samples[5], 1.0f);
  EXPECT_TRUE(std::isnan(samples[6]));
}

TEST(ApplyGainSoftClip, UnityGainLeavesEvenLoudSamples) {
  std::vector<float> samples{1.5f, -3.0f};
  apply_gain_soft_clip(samples, 1.0f);
  EXPECT_EQ(samples, (std::vector<float>{1.5f, -3.0f}));
}

}  // namespace
}  // namespace quavora::engine
