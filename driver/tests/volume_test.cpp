// The shared volume: linear gain stored, scalar linear in decibels, squared-taper conversions.
#include "fixture.hpp"
#include "volume.hpp"

namespace quavora::driver::testing {
namespace {

TEST_F(MicTest, VolumeSettersStoreTheGainAndBothControlsReadIt) {
  struct Case {
    const char* selector;
    float in;
    float gain;
    float scalar;
    float decibels;
  };
  const std::vector<Case> cases = {
      {"lcsv", 0.5f, 0.025119f, 0.5f, -32.0f},
      {"lcsv", 1.0f, 1.0f, 1.0f, 0.0f},
      {"lcsv", 1.5f, 1.0f, 1.0f, 0.0f},   // capped at unity gain
      {"lcsv", 0.0f, 0.0f, 0.0f, -64.0f},
      {"lcsv", -1.0f, 0.0f, 0.0f, -64.0f},
      {"lcsv", 0.75f, 0.158489f, 0.75f, -16.0f},
      {"lcdv", 3.0f, 1.0f, 1.0f, 0.0f},
      {"lcdv", 0.0f, 1.0f, 1.0f, 0.0f},
      {"lcdv", -70.0f, 0.0f, 0.0f, -64.0f},
      {"lcdv", -64.0f, 0.0f, 0.0f, -64.0f},
      {"lcdv", -6.0f, 0.501187f, 0.90625f, -6.0f},
      {"lcdv", -63.9f, 0.000638263f, 0.0015625f, -63.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selector) + " " + std::to_string(c.in));
    ASSERT_EQ(set(8, fourcc(c.selector), c.in), 0);
    EXPECT_NEAR(gain_from_decibels(get<Float32>(5, fourcc("lcdv"))), c.gain, 1e-5f);
    for (AudioObjectID control : {5u, 8u}) {
      EXPECT_NEAR(get<Float32>(control, fourcc("lcsv")), c.scalar, 1e-4f);
      EXPECT_NEAR(get<Float32>(control, fourcc("lcdv")), c.decibels, 1e-4f);
    }
  }
}

TEST(VolumeArithmetic, GainTableAndTaperedConversions) {
  EXPECT_NEAR(gain_from_scalar(0.5f), 0.025119f, 1e-6f);
  EXPECT_EQ(gain_from_decibels(-70.0f), 0.0f);
  EXPECT_EQ(volume_decibels(kVolumeSilentGain), -64.0f);  // at the floor: silent
  EXPECT_EQ(volume_scalar(kVolumeSilentGain), 0.0f);
  EXPECT_GT(volume_scalar(0.00064f), 0.0f);
  struct Conversion {
    float in;
    float decibels_of_scalar;
    float scalar_of_decibels;
  };
  for (const Conversion& c : std::vector<Conversion>{{0.5f, -48.0f, 1.0f},
                                                     {0.0f, -64.0f, 1.0f},
                                                     {1.0f, 0.0f, 1.0f},
                                                     {2.0f, 0.0f, 1.0f},
                                                     {-16.0f, -64.0f, 0.8660254f},
                                                     {-48.0f, -64.0f, 0.5f},
                                                     {-100.0f, -64.0f, 0.0f}}) {
    EXPECT_FLOAT_EQ(convert_scalar_to_decibels(c.in), c.decibels_of_scalar) << c.in;
    EXPECT_FLOAT_EQ(convert_decibels_to_scalar(c.in), c.scalar_of_decibels) << c.in;
  }
}

}  // namespace
}  // namespace quavora::driver::testing
