#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "conversion/stream_settings.hpp"

namespace quavora::engine::stream_settings_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr TailShape kSmall{21, 31, 6'080};
constexpr TailShape kLarge{33, 43, 9'920};
const std::vector<TailShape> kShipped{kSmall, kLarge};

const std::string kSettingsError = "Invalid Quavora-VC streaming settings.";
const std::string kWindowError = "Invalid Quavora-VC streaming window.";
const std::string kContextError = "The native POC currently supports the fixed 2.4 s graph only.";
const std::string kVadError = "VAD threshold must be between -70 and -35 dBFS.";
const std::string kIntervalError = "Invalid adaptive Quavora-VC emission interval.";

std::string coverage_error(std::uint64_t ms) {
  return "The cached stream graph covers at most " + std::to_string(ms) + " ms of current plus lookahead audio.";
}

ConverterSettings settings(std::uint64_t current, std::uint64_t future, std::uint64_t smooth,
                           std::uint64_t context = 2'400, float gain = 1.0f, float vad_db = -50.0f) {
  return {.current_ms = current,
          .future_ms = future,
          .smooth_ms = smooth,
          .context_ms = context,
          .input_gain = gain,
          .vad_threshold_db = vad_db,
          .vad_enabled = true,
          .leveler_enabled = true};
}

struct SettingsCase {
  const char* name;
  ConverterSettings settings;
  std::optional<std::string> error;  // none: accepted
  std::uint64_t history_samples = 0;  // when accepted
};

TEST(ValidateStreamSettings, AcceptsAndRefusesWithTheFirstFailingRule) {
  const SettingsCase cases[] = {
      {"typical", settings(240, 80, 20), {}, 38'400 - 340 * 16},
      {"largest window fills the context", settings(1'000, 1'000, 400), {}, 0},
      {"smooth equal to current", settings(20, 0, 20), {}, 38'400 - 40 * 16},
      {"smallest gain", settings(240, 80, 20, 2'400, 0.1f), {}, 38'400 - 340 * 16},
      {"largest gain", settings(240, 80, 20, 2'400, 4.0f), {}, 38'400 - 340 * 16},
      {"highest threshold", settings(240, 80, 20, 2'400, 1.0f, -35.0f), {}, 38'400 - 340 * 16},
      {"lowest threshold", settings(240, 80, 20, 2'400, 1.0f, -70.0f), {}, 38'400 - 340 * 16},
      {"current too short", settings(19, 0, 0), kSettingsError},
      {"current too long", settings(1'001, 0, 0), kSettingsError},
      {"future too long", settings(240, 1'001, 0), kSettingsError},
      {"smooth too long", settings(1'000, 0, 501), kSettingsError},
      {"context too short", settings(240, 0, 0, 799), kSettingsError},
      {"context too long", settings(240, 0, 0, 4'001), kSettingsError},
      {"gain too small", settings(240, 80, 20, 2'400, 0.0999f), kSettingsError},
      {"gain too large", settings(240, 80, 20, 2'400, 4.0001f), kSettingsError},
      {"gain NaN", settings(240, 80, 20, 2'400, kNan), kSettingsError},
      {"gain infinite", settings(240, 80, 20, 2'400, kInf), kSettingsError},
      {"range before window", settings(240, 80, 501), kSettingsError},
      {"smooth above current", settings(20, 0, 21), kWindowError},
      {"window beyond context", settings(1'000, 1'000, 401), kWindowError},
      {"window before context length", settings(1'000, 0, 0, 800), kWindowError},
      {"context in range but not 2.4 s", settings(240, 80, 20, 2'399), kContextError},
      {"context 4 s", settings(240, 80, 20, 4'000), kContextError},
      {"context before threshold", settings(240, 80, 20, 2'399, 1.0f, 0.0f), kContextError},
      {"threshold too high", settings(240, 80, 20, 2'400, 1.0f, -34.9f), kVadError},
      {"threshold too low", settings(240, 80, 20, 2'400, 1.0f, -70.1f), kVadError},
      {"threshold NaN", settings(240, 80, 20, 2'400, 1.0f, kNan), kVadError},
      {"threshold infinite", settings(240, 80, 20, 2'400, 1.0f, -kInf), kVadError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto converter = validate_stream_settings(c.settings);
    if (c.error) {
      ASSERT_FALSE(converter.has_value());
      EXPECT_EQ(converter.error(), *c.error);
    } else {
      ASSERT_TRUE(converter.has_value()) << converter.error();
      EXPECT_EQ(converter->history_samples, c.history_samples);
    }
  }
}

TEST(ValidateStreamSettings, BuildsAFreshConverter) {
  const auto converter = validate_stream_settings(settings(240, 80, 20, 2'400, 2.0f, -45.0f));
  ASSERT_TRUE(converter.has_value());
  EXPECT_EQ(converter->current_samples, 3'840u);
  EXPECT_EQ(converter->future_samples, 1'280u);
  EXPECT_EQ(converter->smooth_samples, 320u);
  EXPECT_EQ(converter->history_samples, 32'960u);
  EXPECT_EQ(converter->settings.input_gain, 2.0f);
  EXPECT_TRUE(converter->pending_leveled.empty());
  EXPECT_TRUE(converter->pending_raw.empty());
  EXPECT_TRUE(converter->history.empty());
  EXPECT_FALSE(converter->previous_tail.has_value());
  EXPECT_FALSE(converter->acoustic_cache.has_value());
  EXPECT_EQ(converter->chunk_count, 0u);
  EXPECT_EQ(converter->position, 0u);

  const auto& gate = converter->vad;
  EXPECT_EQ(gate.threshold_db, -45.0f);
  EXPECT_EQ(gate.tracker.upper_db, -42.0f);
  EXPECT_FALSE(gate.tracker.has_level);
  EXPECT_FALSE(gate.fixed_threshold_set);
  EXPECT_EQ(gate.frame_samples, 160u);
  EXPECT_EQ(gate.hangover_samples, 4'800u);
  EXPECT_EQ(gate.attack_samples, 192u);
  EXPECT_EQ(gate.release_samples, 640u);
  EXPECT_EQ(gate.gain, 0.0f);
  EXPECT_FALSE(gate.open);

  const auto& leveler = converter->leveler;
  EXPECT_EQ(leveler.tracker.upper_db, -30.0f);
  EXPECT_EQ(leveler.frame_samples, 160u);
  EXPECT_EQ(leveler.limited_samples, 0u);
  EXPECT_EQ(leveler.gain, 1.0f);
}

// A converter in mid-stream: full history of numbered samples, queued input and a built cache.
class EmissionInterval : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = validate_stream_settings(settings(240, 80, 20));
    ASSERT_TRUE(built.has_value());
    converter = std::move(*built);
    for (std::uint64_t i = 0; i < converter.history_samples; ++i) converter.history.push_back(static_cast<float>(i));
    converter.pending_leveled.assign(5'000, 0.5f);
    converter.pending_raw.assign(5'000, 0.25f);
    converter.acoustic_cache = AcousticCache{std::vector<float>(8, 1.0f), 1'234};
  }

  StreamConverter converter;
};

TEST_F(EmissionInterval, RefusedIntervalsChangeNothing) {
  const struct {
    const char* name;
    std::uint64_t ms;
  } cases[] = {
      {"zero", 0},
      {"shorter than the crossfade", 19},
      {"window one millisecond beyond 2.4 s", 2'301},
      {"huge", std::numeric_limits<std::uint64_t>::max()},
      // ms × 16000 wraps to 640 samples in 64 bits; it must not pass as 40 ms.
      {"wraps when multiplied", 1'152'921'504'606'887},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = set_emission_interval(converter, c.ms);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kIntervalError);
    EXPECT_EQ(converter.settings.current_ms, 240u);
    EXPECT_EQ(converter.current_samples, 3'840u);
    EXPECT_EQ(converter.history_samples, 32'960u);
    EXPECT_EQ(converter.history.size(), 32'960u);
    EXPECT_TRUE(converter.acoustic_cache.has_value());
  }
}

TEST_F(EmissionInterval, AcceptedIntervalsResizeHistoryAndKeepPendingInput) {
  const struct {
    const char* name;
    std::uint64_t ms;
    std::uint64_t history_samples;
    bool cache_kept;
  } cases[] = {
      {"same length", 240, 32'960, true},
      {"longer", 480, 29'120, true},
      {"equal to the crossfade", 20, 36'480, false},
      {"window exactly 2.4 s", 2'300, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(set_emission_interval(converter, c.ms).has_value());
    EXPECT_EQ(converter.settings.current_ms, c.ms);
    EXPECT_EQ(converter.current_samples, c.ms * 16);
    EXPECT_EQ(converter.history_samples, c.history_samples);
    // The oldest samples go; the newest stay.
    const std::size_t kept = std::min<std::size_t>(c.history_samples, 32'960);
    ASSERT_EQ(converter.history.size(), kept);
    if (kept > 0) {
      EXPECT_EQ(converter.history.front(), static_cast<float>(32'960 - kept));
      EXPECT_EQ(converter.history.back(), 32'959.0f);
    }
    EXPECT_EQ(converter.acoustic_cache.has_value(), c.cache_kept);
    EXPECT_EQ(converter.pending_leveled.size(), 5'000u);
    EXPECT_EQ(converter.pending_raw.size(), 5'000u);
  }
}

TEST_F(EmissionInterval, ShorterIntervalDropsTheCacheAndLongerHistoryIsNotInvented) {
  ASSERT_TRUE(set_emission_interval(converter, 480).has_value());
  ASSERT_EQ(converter.history.size(), 29'120u);
  ASSERT_TRUE(set_emission_interval(converter, 160).has_value());
  EXPECT_EQ(converter.history_samples, 34'240u);
  EXPECT_EQ(converter.history.size(), 29'120u);
  EXPECT_FALSE(converter.acoustic_cache.has_value());
}

struct LevelCase {
  const char* name;
  std::vector<TailShape> levels;
  std::uint64_t current;
  std::uint64_t total;
  std::optional<TailShape> level;  // none: fails
  std::uint64_t covered_ms = 0;    // M of the failure text
};

TEST(SelectGraphLevel, PicksTheFirstLevelMeetingAllThreeRequirements) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const LevelCase cases[] = {
      {"240 ms current, 300 ms window", kShipped, 3'840, 4'800, kSmall},
      {"480 ms current, 540 ms window", kShipped, 7'680, 8'640, kLarge},
      {"500 ms current needs 34 fresh frames", kShipped, 8'000, 8'960, std::nullopt, 620},
      {"window beyond the largest output", kShipped, 3'840, 9'921, std::nullopt, 620},
      {"list order wins over size", {kLarge, kSmall}, 3'840, 4'800, kLarge},
      {"each requirement at its boundary",
       {{20, 120, 38'400}, {21, 26, 38'400}, {21, 27, 4'799}, {21, 27, 4'800}},
       3'840,
       4'800,
       TailShape{21, 27, 4'800}},
      {"102 frames of current need 111 fresh frames",
       {{110, 120, 38'400}, {111, 120, 38'400}},
       102 * 320,
       38'400,
       TailShape{111, 120, 38'400}},
      {"fresh frames are capped at 111", {{111, 120, kMax}}, kMax, kMax, TailShape{111, 120, kMax}},
      {"a full window needs 120 decode frames",
       {{111, 119, 40'000}, {111, 120, 40'000}},
       1'000,
       40'000,
       TailShape{111, 120, 40'000}},
      {"an empty window still needs 12 decode frames and 9 fresh ones",
       {{8, 12, 0}, {9, 11, 0}, {9, 12, 0}},
       0,
       0,
       TailShape{9, 12, 0}},
      {"largest output anywhere in the list, rounded down", {{0, 0, 9'935}, {0, 0, 6'080}}, 3'840, 4'800,
       std::nullopt, 620},
      {"empty list", {}, 3'840, 4'800, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto level = select_graph_level(c.levels, c.current, c.total);
    if (c.level) {
      ASSERT_TRUE(level.has_value()) << level.error();
      EXPECT_EQ(*level, *c.level);
    } else {
      ASSERT_FALSE(level.has_value());
      EXPECT_EQ(level.error(), coverage_error(c.covered_ms));
    }
  }
}

TEST(SelectGraphLevels, OneOrTwoDistinctLevelsForTheFirstTwoChunks) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> chunks;
    std::uint64_t future_ms;
    std::uint64_t smooth_ms;
    std::vector<TailShape> levels;
    std::optional<std::uint64_t> covered_ms;  // set: fails
  } cases[] = {
      {"one chunk", {240}, 80, 20, {kSmall}, {}},
      {"two chunks on two levels", {240, 320}, 80, 20, {kSmall, kLarge}, {}},
      {"two equal chunks", {240, 240}, 80, 20, {kSmall}, {}},
      {"two chunks on one level", {160, 200}, 80, 20, {kSmall}, {}},
      {"entries beyond the second are ignored", {240, 320, 5'000}, 80, 20, {kSmall, kLarge}, {}},
      {"lookahead and crossfade count", {240}, 1'000, 0, {}, 620},
      {"first chunk fails", {500, 240}, 80, 20, {}, 620},
      {"second chunk fails", {240, 500}, 80, 20, {}, 620},
      {"no chunk, no level", {}, 80, 20, {}, {}},
      {"absurd chunk fails instead of wrapping", {std::numeric_limits<std::uint64_t>::max()}, 80, 20, {}, 620},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto levels = select_graph_levels(kShipped, c.chunks, c.future_ms, c.smooth_ms);
    if (c.covered_ms) {
      ASSERT_FALSE(levels.has_value());
      EXPECT_EQ(levels.error(), coverage_error(*c.covered_ms));
    } else {
      ASSERT_TRUE(levels.has_value()) << levels.error();
      EXPECT_EQ(*levels, c.levels);
    }
  }
}

TEST(TrackInputLevel, ThresholdFollowsTheFloorWithinItsBounds) {
  const struct {
    const char* name;
    float upper_db;
    float lower_db;
    std::vector<float> measurements;
    float threshold;  // after the last measurement
  } cases[] = {
      {"first leveler measurement", -30.0f, -52.0f, {-60.0f}, -50.0f},
      {"raised to the lower bound", -30.0f, -52.0f, {-80.0f}, -52.0f},
      {"lowered to the upper bound", -30.0f, -52.0f, {-20.0f}, -30.0f},
      {"the quietest smoothed level is the floor", -30.0f, -52.0f, {-60.0f, -40.0f, -40.0f}, -50.0f},
      // Smoothed: -50, -50 - 30 × 0.3 = -59, -59 - 21 × 0.3 = -65.3.
      {"a drop is followed only partly", 0.0f, -100.0f, {-50.0f, -80.0f}, -49.0f},
      {"later levels keep smoothing", 0.0f, -100.0f, {-50.0f, -80.0f, -80.0f}, -55.3f},
      {"NaN entries are ignored", -30.0f, -52.0f, {-60.0f, kNan}, -50.0f},
      {"only NaN gives the lower bound", -30.0f, -52.0f, {kNan}, -52.0f},
      {"an infinite floor gives the lower bound", -30.0f, -52.0f, {-kInf}, -52.0f},
      // A gate threshold configured above -42 dBFS: the upper bound wins.
      {"upper bound wins over a higher lower bound", -42.0f, -38.0f, {-60.0f}, -42.0f},
      {"without a floor the upper bound still wins", -42.0f, -38.0f, {kNan}, -42.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LevelTracker tracker{.upper_db = c.upper_db};
    float threshold = 0.0f;
    for (const float level : c.measurements) threshold = track_input_level(tracker, level, c.lower_db);
    EXPECT_FLOAT_EQ(threshold, c.threshold);
    EXPECT_TRUE(tracker.has_level);
  }
}

TEST(TrackInputLevel, KeepsTheLatest200SmoothedLevels) {
  LevelTracker tracker{.upper_db = 0.0f};
  track_input_level(tracker, -80.0f, -100.0f);
  float threshold = 0.0f;
  for (int i = 0; i < 199; ++i) threshold = track_input_level(tracker, -20.0f, -100.0f);
  EXPECT_EQ(tracker.levels.size(), 200u);
  EXPECT_FLOAT_EQ(threshold, -70.0f);

  // The -80 entry drops out; the floor becomes the second smoothed level, -80 + 60 × 0.3.
  threshold = track_input_level(tracker, -20.0f, -100.0f);
  EXPECT_EQ(tracker.levels.size(), 200u);
  EXPECT_FLOAT_EQ(threshold, -62.0f + 10.0f);
}

TEST(NewVoiceActivityGate, ThresholdBoundsAreInclusive) {
  for (const float db : {-70.0f, -50.0f, -35.0f}) {
    const auto gate = new_voice_activity_gate(db);
    ASSERT_TRUE(gate.has_value()) << db;
    EXPECT_EQ(gate->threshold_db, db);
  }
  for (const float db : {-70.001f, -34.999f, kNan, kInf}) {
    const auto gate = new_voice_activity_gate(db);
    ASSERT_FALSE(gate.has_value()) << db;
    EXPECT_EQ(gate.error(), kVadError);
  }
}

}  // namespace
}  // namespace quavora::engine::stream_settings_test
