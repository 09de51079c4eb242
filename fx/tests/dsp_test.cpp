#include "dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quavora::fx {
namespace {

TEST(TimeConstants, FixedCoefficientsAreExpOfMinusOneOverSamples) {
  struct Case {
    double seconds;
    float coefficient;
  };
  const Case cases[] = {
      {0.001, kCoefficient1ms},  {0.002, kCoefficient2ms},  {0.005, kCoefficient5ms},  {0.008, kCoefficient8ms},
      {0.015, kCoefficient15ms}, {0.060, kCoefficient60ms}, {0.080, kCoefficient80ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_constant_coefficient(c.seconds), c.coefficient) << c.seconds;
    EXPECT_NEAR(c.coefficient, std::exp(-1.0 / (48000.0 * c.seconds)), 3.5e-8) << c.seconds;
  }
}

TEST(TimeConstants, SmoothingCoversOneMinusOneOverEPerTimeConstant) {
  float v = 0.0f;
  for (int i = 0; i < 48; ++i) v = smooth_toward(v, 1.0f, kCoefficient1ms);
  EXPECT_NEAR(v, 1.0 - std::exp(-1.0), 1e-5);
}

TEST(EnvelopeFollower, AttacksWhileRisingAndReleasesOtherwise) {
  EnvelopeFollower f{.attack = 0.5f, .release = 0.75f};
  EXPECT_FLOAT_EQ(f.next(-1.0f), 0.5f);       // 1 + 0.5·(0 - 1)
  EXPECT_FLOAT_EQ(f.next(1.0f), 0.75f);       // 1 + 0.5·(0.5 - 1)
  EXPECT_FLOAT_EQ(f.next(0.0f), 0.5625f);     // 0 + 0.75·0.75
  EXPECT_FLOAT_EQ(f.next(0.5625f), 0.5625f);  // equal level: release, no change
}

TEST(Xorshift32, FollowsTheReferenceSequence) {
  Xorshift32 bits(1);
  EXPECT_EQ(bits.next_bits(), 270369u);
  EXPECT_EQ(bits.next_bits(), 67634689u);
  EXPECT_EQ(bits.next_bits(), 2647435461u);

  Xorshift32 a(1);
  Xorshift32 b(1);
  EXPECT_FLOAT_EQ(a.next(), static_cast<float>(270369.0 / 2147483648.0 - 1.0));
  EXPECT_FLOAT_EQ(a.next_uniform(), static_cast<float>(67634689.0 / 4294967296.0));
  // Equal seeds give equal noise.
  b.next();
  b.next();
  EXPECT_EQ(a.next(), b.next());
}

TEST(Xorshift32, DrawsStayInRange) {
  Xorshift32 noise(1234);
  for (int i = 0; i < 100000; ++i) {
    const float n = noise.next();
    ASSERT_GE(n, -1.0f);
    ASSERT_LE(n, 1.0f);
  }
}

TEST(SaturatingCast, NaNAndNegativesGiveZeroAndLargeValuesTheMaximum) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr auto kMax32 = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    double in;
    std::uint32_t out;
  };
  const Case cases[] = {
      {kNaN, 0},
      {-kInf, 0},
      {-1.0, 0},
      {-0.5, 0},
      {0.0, 0},
      {0.999, 0},
      {2.7, 2},
      {480.0, 480},
      {4294967295.0, kMax32},
      {4294967296.0, kMax32},
      {1e30, kMax32},
      {kInf, kMax32},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_cast<std::uint32_t>(c.in), c.out) << c.in;

  EXPECT_EQ(saturating_cast<std::uint64_t>(1e300), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(-kNaN), 0u);
  EXPECT_EQ(saturating_cast<std::size_t>(960.4), 960u);
}

}  // namespace
}  // namespace quavora::fx
