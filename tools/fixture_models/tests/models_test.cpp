// Every fixture function: its interface as the engine loads it, and one call compared with an
// independent computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "oracles.hpp"
#include "support.hpp"

namespace quavora::tools {
namespace {

namespace fs = std::filesystem;
using testing::Fixtures;
using testing::Input;
using Shape = std::vector<std::size_t>;

class FixtureModelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures_ = new Fixtures(); }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static const FixtureSet& set() { return fixtures_->set; }

  static ml::Model load(const fs::path& model, const std::string& function) {
    auto loaded = testing::load(model, function);
    EXPECT_TRUE(loaded.has_value()) << function << ": " << loaded.error();
    if (!loaded) throw std::runtime_error(loaded.error());
    return std::move(*loaded);
  }

 private:
  inline static Fixtures* fixtures_ = nullptr;
};

struct Feature {
  std::string name;
  Shape shape;
  bool operator==(const Feature&) const = default;
};

std::vector<Feature> features(const std::vector<ml::FeatureDescription>& described) {
  std::vector<Feature> out;
  for (const auto& d : described) {
    EXPECT_EQ(d.type, ml::DataType::float32) << d.name;
    out.push_back({d.name, d.shape});
  }
  return out;
}

std::size_t count(const Shape& shape) {
  std::size_t n = 1;
  for (std::size_t d : shape) n *= d;
  return n;
}

// The engine's names and sizes: inputs in position order; outputs in the order we return them.
TEST_F(FixtureModelsTest, FunctionsHaveTheEnginesFeaturesAndAFirstCallOnZerosIsFinite) {
  struct Interface {
    fs::path model;
    std::string function;
    std::vector<Feature> inputs, outputs;
  };
  const std::vector<Feature> tail_conditions = {{"speaker_condition", {1, 192}}, {"frame_condition", {1, 128, 301}}};
  const std::vector<Interface> table = {
      {set().stream, "encode", {{"source_wav", {1, 1, 38400}}}, {{"embedding", {1, 120, 1024}}}},
      {set().stream, "level_240_20_120",
       {{"source_wav", {1, 1, 38400}}, tail_conditions[0], tail_conditions[1], {"mid", {1, 111 - 21, 1024}}},
       {{"tail", {1, 6080}}, {"fresh", {1, 21 - 9, 1024}}}},
      {set().stream, "level_480_20_120",
       {{"source_wav", {1, 1, 38400}}, tail_conditions[0], tail_conditions[1], {"mid", {1, 111 - 33, 1024}}},
       {{"tail", {1, 9920}}, {"fresh", {1, 33 - 9, 1024}}}},
      {set().reference, "main", {{"selected_reference", {1, 1, 96000}}}, tail_conditions},
      {set().lavasr, "main", {{"audio_16k", {1, 20480}}}, {{"audio_48k", {1, 61440}}}},
  };
  for (const Interface& row : table) {
    SCOPED_TRACE(row.model.filename().string() + " " + row.function);
    ml::Model model = load(row.model, row.function);
    EXPECT_EQ(features(model.inputs()), row.inputs);
    EXPECT_EQ(features(model.outputs()), row.outputs);

    std::vector<Input> zeros;
    for (const Feature& in : row.inputs) zeros.push_back({in.name, in.shape, std::vector<float>(count(in.shape), 0.0f)});
    auto result = testing::predict(model, zeros);
    ASSERT_TRUE(result.has_value()) << result.error();
    for (const Feature& out : row.outputs) {
      auto v = testing::values(*result, out.name);
      EXPECT_EQ(v.size(), count(out.shape));
      EXPECT_TRUE(std::ranges::all_of(v, [](float x) { return std::isfinite(x); })) << out.name;
    }
  }
}

TEST_F(FixtureModelsTest, EncoderKeepsEachFramesSamplesBesideTheirFeatures) {
  ml::Model encoder = load(set().stream, "encode");
  auto window = testing::noise(38400, 1);
  auto result = testing::predict(encoder, {{"source_wav", {1, 1, 38400}, window}});
  ASSERT_TRUE(result.has_value()) << result.error();
  testing::expect_close(testing::values(*result, "embedding"), oracle::encoder_frames(window, 0, 120), 2e-5,
                        "embedding", 1e-6);
}

// mid holds values unrelated to the window, so the output shows which frames came from where.
TEST(FixtureTailTest, TailRebuildsItsSpanFromMidAndWindowAndReturnsItsEndThroughTheSpeakerFir) {
  for (float echo : {kDefaultEchoGain, 0.0f}) {
    Fixtures fixtures({.echo_gain = echo});
    for (const TailLevel& level : kTailLevels) {
      SCOPED_TRACE(std::string(level.name) + " echo " + std::to_string(echo));
      auto model = testing::load(fixtures.set.stream, std::string(level.name));
      ASSERT_TRUE(model.has_value()) << model.error();
      auto window = testing::noise(38400, 2);
      auto mid = testing::noise((111 - level.rec) * 1024, 3);
      auto taps = testing::noise(192, 4, 0.1f);
      auto result = testing::predict(*model, {{"source_wav", {1, 1, 38400}, window},
                                              {"speaker_condition", {1, 192}, taps},
                                              {"frame_condition", {1, 128, 301}, testing::noise(128 * 301, 5)},
                                              {"mid", {1, 111 - level.rec, 1024}, mid}});
      ASSERT_TRUE(result.has_value()) << result.error();
      testing::expect_close(testing::values(*result, "tail"), oracle::tail(level, window, mid, taps, echo), 2e-6,
                            "tail");
      testing::expect_close(testing::values(*result, "fresh"),
                            oracle::encoder_frames(window, 120 - level.rec, level.rec - 9), 2e-5, "fresh", 1e-6);
    }
  }
}

TEST_F(FixtureModelsTest, ReferenceGivesItsLogSpectrumAndAFirTowardsItsColour) {
  struct Case {
    std::string name;
    std::vector<float> reference;
  };
  auto voice = synthesize_voice({.seconds = 6.5, .f0_hz = 180, .formant_scale = 1.1, .seed = 5});
  voice.resize(96000);
  const Case cases[] = {{"voice", voice}, {"silence", std::vector<float>(96000, 0.0f)}};
  ml::Model model = load(set().reference, "main");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = testing::predict(model, {{"selected_reference", {1, 1, 96000}, c.reference}});
    ASSERT_TRUE(result.has_value()) << result.error();
    auto spectrum = oracle::log_spectrum(c.reference);
    testing::expect_close(testing::values(*result, "frame_condition"), spectrum, 5e-3, "frame_condition", 1e-4);
    testing::expect_close(testing::values(*result, "speaker_condition"),
                          oracle::speaker_fir(spectrum, kDefaultTimbreStrength), 2e-5, "speaker_condition");
  }
}

// Without strength the FIR is a plain delay; at the default a voice colours by well over 10 dB.
TEST(FixtureSpeakerFirTest, FirIsADelayWithoutStrengthAndAudiblyColouredByAVoice) {
  auto voice = synthesize_voice({.seconds = 6.0, .f0_hz = 210, .formant_scale = 1.15, .seed = 1});
  auto taps_for = [&](float strength) {
    Fixtures fixtures({.timbre_strength = strength});
    auto model = testing::load(fixtures.set.reference, "main");
    EXPECT_TRUE(model.has_value()) << model.error();
    if (!model) return std::vector<float>{};
    auto result = testing::predict(*model, {{"selected_reference", {1, 1, 96000}, voice}});
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? testing::values(*result, "speaker_condition") : std::vector<float>{};
  };
  auto delay = taps_for(0.0f);
  ASSERT_EQ(delay.size(), 192u);
  for (std::size_t n = 0; n < delay.size(); ++n) EXPECT_NEAR(delay[n], n == 96 ? 1.0 : 0.0, 1e-6) << n;

  auto taps = taps_for(kDefaultTimbreStrength);
  ASSERT_EQ(taps.size(), 192u);
  double lowest = 1e9, highest = 0;
  for (double hz = 100; hz < 7900; hz += 50) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < taps.size(); ++n) {
      re += taps[n] * std::cos(2 * oracle::kPi * hz / 16000 * n);
      im -= taps[n] * std::sin(2 * oracle::kPi * hz / 16000 * n);
    }
    double magnitude = std::hypot(re, im);
    lowest = std::min(lowest, magnitude);
    highest = std::max(highest, magnitude);
  }
  EXPECT_GT(20 * std::log10(highest / lowest), 10.0);
}

TEST_F(FixtureModelsTest, LavaSrInterpolatesByThreeAndAddsTheRectifiedHighBand) {
  ml::Model model = load(set().lavasr, "main");
  auto window = testing::noise(20480, 6);
  auto result = testing::predict(model, {{"audio_16k", {1, 20480}, window}});
  ASSERT_TRUE(result.has_value()) << result.error();
  testing::expect_close(testing::values(*result, "audio_48k"), oracle::upsample(window), 1e-5, "audio_48k");

  // A 1 kHz tone comes out as the same tone at 48 kHz, 24 output samples late.
  std::vector<float> tone(20480);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * oracle::kPi * 1000 * i / 16000.0));
  auto toned = testing::predict(model, {{"audio_16k", {1, 20480}, tone}});
  ASSERT_TRUE(toned.has_value()) << toned.error();
  auto out = testing::values(*toned, "audio_48k");
  for (std::size_t q = 200; q < out.size(); q += 7)
    ASSERT_NEAR(out[q], 0.5 * std::sin(2 * oracle::kPi * 1000 * (static_cast<double>(q) - 24) / 48000.0), 0.01) << q;
}

}  // namespace
}  // namespace quavora::tools
