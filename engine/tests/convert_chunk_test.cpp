#include "conversion/convert_chunk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/model_fixture.hpp"

namespace quavora::engine {
namespace {

using testing::ModelFixture;
using testing::noise;

ConverterSettings settings(std::uint64_t current, std::uint64_t future, std::uint64_t smooth) {
  return ConverterSettings{.current_ms = current, .future_ms = future, .smooth_ms = smooth, .context_ms = 2'400};
}

StreamConverter converter_for(const ConverterSettings& s) {
  auto made = validate_stream_settings(s);
  EXPECT_TRUE(made.has_value()) << made.error();
  return std::move(*made);
}

std::vector<float> tone(std::size_t n, double hz, float amplitude) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16'000));
  return out;
}

// Fixture models conditioned on a noise reference, shared by the suite.
class ConvertChunk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new ModelFixture();
    taps_ = fixture_->condition(noise(96'000, 7, 0.3f));
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  ModelSet& models() { return fixture_->set(); }
  static ModelFixture* fixture_;
  static std::vector<float> taps_;
};
ModelFixture* ConvertChunk::fixture_ = nullptr;
std::vector<float> ConvertChunk::taps_;

TEST_F(ConvertChunk, OutputEqualsTheOracleAcrossWindowsAndBlockSplits) {
  const struct {
    const char* name;
    ConverterSettings settings;
    std::size_t max_block;  // random block sizes up to this; 0: one call with everything
  } cases[] = {
      {"240/40/20 in 10 ms blocks", settings(240, 40, 20), 160},
      {"240/40/20 in one call", settings(240, 40, 20), 0},
      {"480/80/40 in random blocks", settings(480, 80, 40), 5'000},
      {"250 ms current, not whole frames", settings(250, 40, 20), 1'000},
      {"100 ms without lookahead or smoothing", settings(100, 0, 0), 700},
      {"320/60/30 in random blocks", settings(320, 60, 30), 3'000},
      {"phase alignment on", [] {
         auto s = settings(240, 40, 20);
         s.phase_align_enabled = true;
         return s;
       }(), 2'000},
  };
  const std::vector<float> input = noise(16'000 * 4, 11, 0.4f);
  const std::vector<float> expected = tools::expected_conversion(input, taps_);
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamConverter converter = converter_for(c.settings);
    std::vector<float> out;
    std::size_t at = 0;
    while (at < input.size()) {
      std::size_t n = c.max_block == 0 ? input.size() : std::uniform_int_distribution<std::size_t>(0, c.max_block)(rng);
      n = std::min(n, input.size() - at);
      ChunkResult r = convert_chunk(converter, std::span(input).subspan(at, n), models());
      ASSERT_NE(r.status, ChunkStatus::failed) << r.error;
      out.insert(out.end(), r.audio.begin(), r.audio.end());
      at += n;
    }
    ASSERT_GT(out.size(), input.size() / 2);
    ASSERT_EQ(out.size() % converter.current_samples, 0u);
    EXPECT_EQ(converter.position, out.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      if (!(std::abs(out[i] - expected[i]) <= 1e-4f) && bad++ < 3)
        ADD_FAILURE() << "sample " << i << ": " << out[i] << " vs " << expected[i];
  }
}

TEST_F(ConvertChunk, StepsRunWhenAWholeWindowIsQueued) {
  StreamConverter converter = converter_for(settings(240, 40, 20));
  const std::vector<float> input = noise(30'000, 3);
  std::span<const float> rest(input);

  ChunkResult r = convert_chunk(converter, rest.first(4'799), models());
  EXPECT_EQ(r.status, ChunkStatus::waiting);
  EXPECT_TRUE(r.audio.empty());
  EXPECT_FALSE(r.stats.has_value());
  rest = rest.subspan(4'799);

  r = convert_chunk(converter, rest.first(1), models());
  ASSERT_EQ(r.status, ChunkStatus::ran) << r.error;
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.audio.size(), 3'840u);
  EXPECT_EQ(r.steps[0].lookahead.size(), 960u);
  EXPECT_EQ(r.gate_gains, std::vector<float>(3'840, 1.0f));
  rest = rest.subspan(1);

  // An empty block runs nothing new; 20,000 more samples run five steps (960 + 20,000 queued).
  EXPECT_EQ(convert_chunk(converter, {}, models()).status, ChunkStatus::waiting);
  r = convert_chunk(converter, rest.first(20'000), models());
  ASSERT_EQ(r.status, ChunkStatus::ran) << r.error;
  EXPECT_EQ(r.steps.size(), 5u);
  EXPECT_EQ(r.audio.size(), 5u * 3'840);
  EXPECT_EQ(r.stats->chunks, 6u);

  StreamConverter fresh = converter_for(settings(240, 40, 20));
  r = convert_chunk(fresh, std::span(input).first(20'000), models());
  EXPECT_EQ(r.steps.size(), 4u);
}

TEST_F(ConvertChunk, AcousticCacheHitsWhileTheStreamAdvancesByWholeFrames) {
  const struct {
    const char* name;
    ConverterSettings settings;
    std::vector<std::string> statuses;
  } cases[] = {
      {"240 ms advances 12 frames", settings(240, 40, 20), {"rebuild", "hit", "hit", "hit"}},
      {"250 ms is not whole frames", settings(250, 40, 20), {"rebuild", "rebuild", "rebuild", "rebuild"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamConverter converter = converter_for(c.settings);
    const std::uint64_t total = converter.current_samples + converter.future_samples + converter.smooth_samples;
    std::vector<std::string> statuses;
    const std::vector<float> input = noise(total + 3 * converter.current_samples, 4);
    std::span<const float> rest(input);
    for (std::uint64_t n : {total, converter.current_samples, converter.current_samples, converter.current_samples}) {
      ChunkResult r = convert_chunk(converter, rest.first(n), models());
      ASSERT_EQ(r.status, ChunkStatus::ran) << r.error;
      statuses.push_back(r.stats->acoustic_cache.value_or("absent"));
      rest = rest.subspan(n);
    }
    EXPECT_EQ(statuses, c.statuses);
  }

  // A shorter interval discards the cache; the next step rebuilds it.
  StreamConverter converter = converter_for(settings(480, 40, 20));
  const std::vector<float> input = noise(20'000, 9);
  ASSERT_EQ(convert_chunk(converter, input, models()).status, ChunkStatus::ran);
  ASSERT_TRUE(set_emission_interval(converter, 240).has_value());
  EXPECT_FALSE(converter.acoustic_cache.has_value());
  ChunkResult r = convert_chunk(converter, noise(3'840, 10), models());
  ASSERT_EQ(r.status, ChunkStatus::ran) << r.error;
  EXPECT_EQ(r.stats->acoustic_cache, "rebuild");
}

TEST_F(ConvertChunk, InputConditioning) {
  auto s = settings(240, 40, 20);
  s.input_gain = 2.0f;
  StreamConverter converter = converter_for(s);
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> input = {0.25f, 0.75f, -0.75f, std::nanf(""), inf, -inf};
  EXPECT_EQ(convert_chunk(converter, input, models()).status, ChunkStatus::waiting);
  EXPECT_EQ(std::vector<float>(converter.pending_raw.begin(), converter.pending_raw.end()),
            (std::vector<float>{0.5f, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(converter.pending_raw, converter.pending_leveled);

  // With the leveler, values past ±0.94 are soft-limited (not clipped at 1) and counted per call.
  s.leveler_enabled = true;
  StreamConverter levelled = converter_for(s);
  EXPECT_EQ(convert_chunk(levelled, input, models()).status, ChunkStatus::waiting);
  const float limited = 0.94f + 0.06f * std::tanh((1.5f * levelled.leveler.gain - 0.94f) / 0.06f);
  EXPECT_FLOAT_EQ(levelled.pending_leveled[1], std::min(limited, 0.999f));
  EXPECT_FLOAT_EQ(levelled.pending_leveled[2], -std::min(limited, 0.999f));
  EXPECT_EQ(levelled.leveler.limited_samples, 2u);
  EXPECT_EQ(convert_chunk(levelled, {}, models()).status, ChunkStatus::waiting);
  EXPECT_EQ(levelled.leveler.limited_samples, 0u);
}

TEST_F(ConvertChunk, LevelerGainMovesSlowlyTowardsItsTargetWithinBounds) {
  auto s = settings(240, 40, 20);
  s.leveler_enabled = true;
  const struct {
    const char* name;
    float amplitude;
    float limit;  // the bound the gain approaches
  } cases[] = {{"quiet speech is raised", 0.01f, 3.981072f}, {"loud speech is lowered", 0.9f, 0.5011872f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamConverter converter = converter_for(s);
    // Half a second near silence sets the noise floor, then a steady voice.
    std::vector<float> input = tone(8'000, 300, 1e-4f);
    const std::vector<float> voice = tone(16'000, 300, c.amplitude);
    input.insert(input.end(), voice.begin(), voice.end());
    float previous = converter.leveler.gain;
    for (std::size_t at = 0; at < input.size(); at += 160) {
      ASSERT_NE(convert_chunk(converter, std::span(input).subspan(at, 160), models()).status, ChunkStatus::failed);
      const float gain = converter.leveler.gain;
      const float moved = std::abs(gain - previous);
      EXPECT_LE(moved, std::abs(c.limit - previous) * (c.limit > previous ? 0.0153f : 0.0328f));
      EXPECT_GE(gain, 0.5011872f);
      EXPECT_LE(gain, 3.981072f);
      previous = gain;
    }
    EXPECT_NE(previous, 1.0f);
    EXPECT_LT(std::abs(c.limit - previous), std::abs(c.limit - 1.0f));
  }
}

TEST_F(ConvertChunk, GateOpensEarlyAndSkipsSilentSteps) {
  auto s = settings(240, 40, 20);
  s.vad_enabled = true;
  StreamConverter converter = converter_for(s);
  converter.vad.fixed_threshold_set = true;
  converter.vad.fixed_threshold_db = -40.0f;

  // Silence, then a tone from sample 7,680 (the end of the second step) for a second.
  std::vector<float> input(7'680, 0.0f);
  const std::vector<float> voice = tone(16'000, 220, 0.3f);
  input.insert(input.end(), voice.begin(), voice.end());
  input.resize(input.size() + 16'000 * 2, 0.0f);

  std::vector<ConversionStep> steps;
  std::vector<StreamStats> stats;
  for (std::size_t at = 0; at + 3'840 <= input.size(); at += 3'840) {
    ChunkResult r = convert_chunk(converter, std::span(input).subspan(at, 3'840), models());
    ASSERT_NE(r.status, ChunkStatus::failed) << r.error;
    if (r.status == ChunkStatus::ran) {
      steps.insert(steps.end(), r.steps.begin(), r.steps.end());
      stats.push_back(*r.stats);
    }
  }
  ASSERT_GE(steps.size(), 8u);

  // The first step is silent and closed from the start: no model call.
  EXPECT_TRUE(stats[0].inference_skipped);
  EXPECT_FALSE(stats[0].acoustic_cache.has_value());
  EXPECT_EQ(stats[0].latency_ms, 0.0);
  EXPECT_EQ(steps[0].audio, std::vector<float>(3'840, 0.0f));
  EXPECT_EQ(steps[0].lookahead, std::vector<float>(960, 0.0f));

  // The onset three frames ahead opens the gate 480 samples early, ramping over 192 samples.
  const std::vector<float>& gains = steps[1].gate_gains;
  EXPECT_EQ(gains[3'359], 0.0f);
  EXPECT_FLOAT_EQ(gains[3'360], 1.0f / 192);
  EXPECT_NEAR(gains[3'360 + 191], 1.0f, 1e-5f);
  EXPECT_EQ(gains[3'360 + 192], 1.0f);
  EXPECT_FALSE(stats[1].inference_skipped);
  EXPECT_EQ(stats[1].acoustic_cache, "rebuild");
  EXPECT_EQ(stats[1].vad_open, true);

  // After the tone: 300 ms hangover, a 640-sample release, then whole silent steps are skipped.
  const ConversionStep& last = steps.back();
  EXPECT_EQ(last.gate_gains, std::vector<float>(3'840, 0.0f));
  EXPECT_TRUE(stats.back().inference_skipped);
  EXPECT_EQ(stats.back().vad_open, false);
  EXPECT_FALSE(converter.previous_tail.has_value());
}

TEST(ConvertChunkFailures, FailedStepsReturnNoAudioAndKeepTheirInput) {
  const struct {
    const char* name;
    tools::FixtureOptions options;
    bool condition;
    std::string error;
  } cases[] = {
      {"no reference", {}, false, "Upload a target voice reference first."},
      {"a fresh-frame block one value too long",
       {.long_outputs = {{"level_240_20_120", "fresh"}}},
       true,
       "cached stream graph returned invalid output sizes"},
      {"the second step's prediction fails",
       {.faults = {{.function = "level_240_20_120", .prediction_error = "broken", .from_call = 3}}},
       true,
       "broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture fixture(c.options);
    ASSERT_TRUE(fixture.loaded());
    if (c.condition) fixture.condition(noise(96'000, 1));
    StreamConverter converter = converter_for(settings(240, 40, 20));
    // Two steps' worth: a failure in the second loses the first step's audio too.
    const std::vector<float> input = noise(4'800 + 3'840, 2);
    ChunkResult r = convert_chunk(converter, input, fixture.set());
    EXPECT_EQ(r.status, ChunkStatus::failed);
    EXPECT_THAT(r.error, ::testing::HasSubstr(c.error));
    EXPECT_TRUE(r.audio.empty());
    EXPECT_TRUE(r.steps.empty());
    EXPECT_FALSE(r.stats.has_value());
    EXPECT_FALSE(converter.acoustic_cache.has_value());
    // The failing step consumed nothing.
    EXPECT_EQ(converter.pending_leveled.size() + converter.position, input.size());
    EXPECT_GE(converter.pending_leveled.size(), 4'800u);
  }
}

TEST(ConvertChunkFailures, ALevelThatCannotCoverTheWindowFails) {
  ModelFixture fixture({.small_tail = false});
  fixture.condition(noise(96'000, 1));
  StreamConverter converter = converter_for(settings(1'000, 0, 0));
  ChunkResult r = convert_chunk(converter, noise(16'000, 2), fixture.set());
  EXPECT_EQ(r.status, ChunkStatus::failed);
  EXPECT_EQ(r.error, "The cached stream graph covers at most 620 ms of current plus lookahead audio.");
}

TEST(WarmStreamGraph, RunsOnSilenceWithoutTouchingTheConverter) {
  ModelFixture fixture;
  StreamConverter converter = converter_for(settings(240, 40, 20));
  EXPECT_EQ(warm_stream_graph(converter, fixture.set()).error(), "Upload a target voice reference first.");
  fixture.condition(noise(96'000, 1));
  EXPECT_TRUE(warm_stream_graph(converter, fixture.set()).has_value());
  EXPECT_FALSE(converter.acoustic_cache.has_value());
  EXPECT_EQ(converter.chunk_count, 0u);
}

}  // namespace
}  // namespace quavora::engine
