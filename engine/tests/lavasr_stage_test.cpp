#include "conversion/lavasr_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/crossfade.hpp"
#include "support/model_fixture.hpp"

namespace quavora::engine {
namespace {

using testing::ModelFixture;
using testing::noise;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kTolerance = 1e-5f;

const std::string kWindowError = "Invalid live LavaSR window.";
const std::string kFitError = "Live LavaSR current + future + smoothing must fit its 1.28 s window.";
const std::string kIntervalError = "Invalid adaptive LavaSR emission interval.";
const std::string kInputError = "Direct live LavaSR input must match one Quavora-VC emission interval.";
const std::string kLookaheadError = "Quavora-VC did not synthesize enough lookahead for the requested LavaSR window.";
const std::string kGateError = "Live LavaSR gate must match its input duration.";
const std::string kFixedWindowError = "Live LavaSR received an invalid fixed window.";

LavaSrStage make_stage(std::uint64_t current, std::uint64_t future, std::uint64_t smooth, bool phase_align = false) {
  auto stage = check_lavasr_window(current, future, smooth, phase_align);
  if (!stage) {
    ADD_FAILURE() << stage.error();
    return {};
  }
  return std::move(*stage);
}

std::vector<float> slice(std::span<const float> v, std::size_t from, std::size_t n) {
  const auto part = v.subspan(from, n);
  return {part.begin(), part.end()};
}

// Every value within kTolerance; reports the first that is not.
void expect_close(std::span<const float> got, std::span<const float> want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], kTolerance) << what << " at " << i;
  }
}

void expect_same_state(const LavaSrStage& got, const LavaSrStage& want) {
  EXPECT_EQ(got.pending_audio, want.pending_audio);
  EXPECT_EQ(got.pending_gains, want.pending_gains);
  EXPECT_EQ(got.past_input, want.past_input);
  EXPECT_EQ(got.previous_tail, want.previous_tail);
  EXPECT_EQ(got.current_samples, want.current_samples);
  EXPECT_EQ(got.future_samples, want.future_samples);
  EXPECT_EQ(got.smooth_samples, want.smooth_samples);
  EXPECT_EQ(got.history_samples, want.history_samples);
}

// Default fixture models, shared by the suite, and a 16 kHz voice with its one-shot 48 kHz result.
class LavaSrStageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new ModelFixture();
    input_ = new std::vector<float>(tools::synthesize_voice({.seconds = 3.0, .f0_hz = 115, .seed = 3}));
    oracle_ = new std::vector<float>(tools::expected_upsampling(*input_));
  }
  static void TearDownTestSuite() {
    delete fixture_;
    delete input_;
    delete oracle_;
  }
  static ModelSet& models() { return fixture_->set(); }
  static std::span<const float> input() { return *input_; }
  static std::span<const float> oracle() { return *oracle_; }

  // One direct-mode step of the input at `position`: the true following samples as lookahead,
  // followed by values the stage must cut off.
  static std::expected<LavaSrOutput, std::string> step(LavaSrStage& stage, std::size_t position,
                                                       std::optional<std::vector<float>> gains = std::nullopt) {
    const std::size_t c = stage.current_samples;
    auto lookahead = slice(input(), position + c, stage.future_samples + stage.smooth_samples);
    lookahead.insert(lookahead.end(), 3, kNan);
    const auto gate = gains.value_or(std::vector<float>(c, 1.0f));
    return run_live_lavasr(stage, input().subspan(position, c), lookahead, gate, models());
  }

  static ModelFixture* fixture_;
  static std::vector<float>* input_;
  static std::vector<float>* oracle_;
};
ModelFixture* LavaSrStageTest::fixture_ = nullptr;
std::vector<float>* LavaSrStageTest::input_ = nullptr;
std::vector<float>* LavaSrStageTest::oracle_ = nullptr;

TEST(LavaSrWindowTest, ConstructionChecksAndLayout) {
  struct Case {
    std::uint64_t current, future, smooth;
    std::string error;  // empty: accepted
    std::uint64_t history = 0;
  };
  const Case cases[] = {
      {240, 40, 20, "", 15'680},
      {640, 600, 40, "", 0},
      {20, 0, 20, "", 20'480 - 640},
      {1'280, 0, 0, "", 0},
      {10, 0, 20, kWindowError},
      {0, 0, 0, kWindowError},
      {0, 100, 0, kWindowError},
      {kMax, 0, kMax, kFitError},
      {1'000, 200, 100, kFitError},
      {1'280, 1, 0, kFitError},
      {1'280, kMax, 0, kFitError},       // the sum would wrap to 1,279
      {kMax, 2, 0, kFitError},           // the sum would wrap to 1
      {kMax / 16 + 1, 0, 0, kFitError},  // the samples would wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + "/" + std::to_string(c.future) + "/" + std::to_string(c.smooth));
    auto stage = check_lavasr_window(c.current, c.future, c.smooth, true);
    if (!c.error.empty()) {
      ASSERT_FALSE(stage);
      EXPECT_EQ(stage.error(), c.error);
      continue;
    }
    ASSERT_TRUE(stage) << stage.error();
    EXPECT_EQ(stage->current_samples, c.current * 16);
    EXPECT_EQ(stage->future_samples, c.future * 16);
    EXPECT_EQ(stage->smooth_samples, c.smooth * 16);
    EXPECT_EQ(stage->history_samples, c.history);
    EXPECT_EQ(stage->past_input, std::vector<float>(c.history, 0.0f));
    EXPECT_EQ(stage->pending_audio, std::deque<float>(c.history, 0.0f));
    EXPECT_EQ(stage->pending_gains, std::deque<float>(c.history, 0.0f));
    EXPECT_FALSE(stage->previous_tail);
    EXPECT_TRUE(stage->phase_align);
  }
}

TEST(LavaSrWindowTest, IntervalChangesKeepTheEndOfThePastInput) {
  LavaSrStage stage = make_stage(240, 40, 20);
  std::vector<float> ramp(stage.history_samples);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
  stage.past_input = ramp;
  const auto buffered = stage.pending_audio;

  // Applied in order; a refused row changes nothing.
  struct Case {
    std::uint64_t ms;
    bool accepted;
    std::uint64_t history;  // after the row
    std::size_t zeros;      // leading zeros of past_input, then the end of the ramp
  };
  const Case cases[] = {
      {320, true, 14'400, 0},
      {240, true, 15'680, 1'280},
      {0, false, 15'680, 1'280},
      {19, false, 15'680, 1'280},  // shorter than the smoothing
      {1'221, false, 15'680, 1'280},
      {kMax, false, 15'680, 1'280},
      {(std::uint64_t{1} << 60) + 240, false, 15'680, 1'280},  // 16 × ms would wrap to 3,840
      {1'220, true, 0, 0},                                      // the lookahead and current fill the window
      {20, true, 19'200, 19'200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    const LavaSrStage before = stage;
    auto result = check_lavasr_interval(stage, c.ms);
    if (!c.accepted) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kIntervalError);
      expect_same_state(stage, before);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(stage.current_samples, c.ms * 16);
    EXPECT_EQ(stage.history_samples, c.history);
    std::vector<float> want(c.zeros, 0.0f);
    want.insert(want.end(), ramp.end() - static_cast<std::ptrdiff_t>(c.history - c.zeros), ramp.end());
    EXPECT_EQ(stage.past_input, want);
    EXPECT_EQ(stage.pending_audio, buffered);
  }
}

TEST_F(LavaSrStageTest, DirectModeReproducesTheOneShotUpsampling) {
  struct Case {
    const char* name;
    std::uint64_t current, future, smooth;
    bool phase_align;
    std::map<std::size_t, std::uint64_t> intervals;  // window index → new interval (ms)
    bool history_covers_reach = true;
  };
  const Case cases[] = {
      {"240/40/20", 240, 40, 20, false, {}},
      {"240/40/20, interval 320 then 160", 240, 40, 20, false, {{3, 320}, {6, 160}}},
      {"500/100/40 phase aligned", 500, 100, 40, true, {}},
      {"100/0/0", 100, 0, 0, false, {{5, 60}}},
      {"no history", 640, 600, 40, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LavaSrStage stage = make_stage(c.current, c.future, c.smooth, c.phase_align);
    std::vector<float> out;
    std::vector<std::size_t> starts;  // 48 kHz offsets of each window's output
    std::size_t position = 0;
    for (std::size_t window = 0;; ++window) {
      if (auto change = c.intervals.find(window); change != c.intervals.end()) {
        ASSERT_TRUE(check_lavasr_interval(stage, change->second));
      }
      if (position + stage.current_samples + stage.future_samples + stage.smooth_samples > input().size()) break;
      auto result = step(stage, position);
      ASSERT_TRUE(result) << result.error();
      ASSERT_EQ(result->audio.size(), 3 * stage.current_samples);
      starts.push_back(out.size());
      out.insert(out.end(), result->audio.begin(), result->audio.end());
      position += stage.current_samples;
      EXPECT_EQ(stage.past_input.size(), stage.history_samples);
    }
    ASSERT_GE(starts.size(), 3u);
    if (c.history_covers_reach) {
      expect_close(out, oracle().first(out.size()), "48 kHz stream");
      continue;
    }
    // Without history only the start of each later window, which needs the samples before it, differs.
    for (std::size_t w = 0; w < starts.size(); ++w) {
      const std::size_t from = w == 0 ? 0 : starts[w] + 3 * tools::kLavaSrReach;
      const std::size_t to = w + 1 < starts.size() ? starts[w + 1] : out.size();
      expect_close(std::span(out).subspan(from, to - from), oracle().subspan(from, to - from), "window");
    }
  }
}

TEST_F(LavaSrStageTest, BufferedModeWaitsForTheRealLookahead) {
  struct Case {
    const char* name;
    std::uint64_t current, future, smooth;
    bool phase_align;
    std::size_t first;  // converter samples before the first item
    std::size_t step;   // converter samples per further item
  };
  const Case cases[] = {
      {"240/40/20", 240, 40, 20, false, 4'800, 3'840},
      {"500/100/40 phase aligned", 500, 100, 40, true, 10'240, 8'000},
  };
  const std::size_t blocks[] = {1'000, 3'799, 1, 3'840, 5'000, 17, 2'000};
  // Gains follow their samples through the queue.
  std::vector<float> gains(input().size());
  for (std::size_t i = 0; i < gains.size(); ++i) gains[i] = (i / 500) % 2 == 0 ? 1.0f : 0.5f;
  std::vector<float> want(oracle().begin(), oracle().end());
  for (std::size_t q = 0; q < want.size(); ++q) want[q] *= gains[q / 3];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LavaSrStage stage = make_stage(c.current, c.future, c.smooth, c.phase_align);
    std::vector<float> out;
    std::size_t fed = 0;
    std::size_t items = 0;
    for (std::size_t b = 0; fed < input().size(); ++b) {
      const std::size_t n = std::min(blocks[b % std::size(blocks)], input().size() - fed);
      auto result =
          run_buffered_lavasr(stage, input().subspan(fed, n), std::span(gains).subspan(fed, n), models());
      ASSERT_TRUE(result) << result.error();
      fed += n;
      const std::size_t want = fed < c.first ? 0 : 1 + (fed - c.first) / c.step;
      ASSERT_EQ(items + result->size(), want) << "after " << fed << " samples";
      items = want;
      for (const auto& item : *result) {
        ASSERT_EQ(item.audio.size(), 3 * c.step);
        out.insert(out.end(), item.audio.begin(), item.audio.end());
      }
    }
    ASSERT_GE(items, 3u);
    expect_close(out, std::span(want).first(out.size()), "48 kHz stream");
  }
}

TEST_F(LavaSrStageTest, ClosedGateSkipsTheModelAndTheNextCrossfade) {
  LavaSrStage stage = make_stage(240, 40, 20);
  const std::size_t c = stage.current_samples;
  ASSERT_TRUE(step(stage, 0));
  ASSERT_TRUE(stage.previous_tail);

  // A lookahead the model would refuse shows that it is not run.
  const std::vector<float> lookahead(stage.future_samples + stage.smooth_samples, kNan);
  auto closed = run_live_lavasr(stage, input().subspan(c, c), lookahead, std::vector<float>(c, 0.0f), models());
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->audio, std::vector<float>(3 * c, 0.0f));
  EXPECT_EQ(closed->ms, 0.0);
  EXPECT_FALSE(stage.previous_tail);
  std::vector<float> past(stage.history_samples - 2 * c, 0.0f);
  past.insert(past.end(), input().begin(), input().begin() + static_cast<std::ptrdiff_t>(2 * c));
  EXPECT_EQ(stage.past_input, past);

  // Without the first window's tail the next window is the model's own output, gated sample by sample.
  std::vector<float> gains(c);
  for (std::size_t i = 0; i < c; ++i) gains[i] = i % 3 == 0 ? 0.0f : (i % 3 == 1 ? 0.5f : 1.0f);
  auto open = step(stage, 2 * c, gains);
  ASSERT_TRUE(open) << open.error();
  auto want = slice(oracle(), 6 * c, 3 * c);
  for (std::size_t q = 0; q < want.size(); ++q) want[q] *= gains[q / 3];
  expect_close(open->audio, want, "gated window");
  ASSERT_TRUE(stage.previous_tail);
  expect_close(*stage.previous_tail, oracle().subspan(9 * c, 3 * stage.smooth_samples), "ungated tail");
}

TEST_F(LavaSrStageTest, PreviousTailIsCrossfadedOverThreeTimesTheSmoothing) {
  for (const bool phase_align : {false, true}) {
    SCOPED_TRACE(phase_align ? "phase aligned" : "plain");
    LavaSrStage stage = make_stage(240, 40, 20, phase_align);
    const std::size_t c = stage.current_samples;
    const std::size_t m = 3 * stage.smooth_samples;
    ASSERT_EQ(m, 960u);
    ASSERT_TRUE(step(stage, 0));
    // The true continuation, 20 output samples late, and lowered.
    std::vector<float> tail(m);
    for (std::size_t i = 0; i < m; ++i) tail[i] = 0.7f * oracle()[3 * c + i - 20];
    stage.previous_tail = tail;

    std::vector<float> gains(c, 1.0f);
    for (std::size_t i = 0; i < c; i += 2) gains[i] = 0.5f;
    auto result = step(stage, c, gains);
    ASSERT_TRUE(result) << result.error();
    auto want = slice(oracle(), 3 * c, 3 * c);
    auto used = phase_align ? align_crossfade_tail(tail, std::span(want).first(m), 48'000, 1.0f).tail : tail;
    if (phase_align) {
      ASSERT_NE(used, tail);  // the tail is one that alignment changes
    }
    apply_raised_cosine_crossfade(used, std::span(want).first(m));
    for (std::size_t q = 0; q < want.size(); ++q) want[q] *= gains[q / 3];  // the gate follows the crossfade
    expect_close(result->audio, want, "joined window");
    EXPECT_EQ(result->audio[0], 0.5f * used[0]);
  }
}

TEST_F(LavaSrStageTest, RefusedDirectCallsChangeNothing) {
  LavaSrStage stage = make_stage(240, 40, 20);
  ASSERT_TRUE(step(stage, 0));
  const std::size_t c = stage.current_samples;
  const std::size_t look = stage.future_samples + stage.smooth_samples;

  // The checks run in order: input length, lookahead, gate, window.
  struct Case {
    const char* name;
    std::size_t audio, lookahead, gains;
    bool short_history;
    std::string error;
  };
  const Case cases[] = {
      {"short input", c - 1, 0, 0, true, kInputError},
      {"long input", c + 1, look, c + 1, false, kInputError},
      {"lookahead one short", c, look - 1, 0, true, kLookaheadError},
      {"gate short", c, look, c - 1, true, kGateError},
      {"gate long", c, look, c + 1, false, kGateError},
      {"history one short", c, look, c, true, kFixedWindowError},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    LavaSrStage refused = stage;
    if (cs.short_history) refused.past_input.pop_back();
    const LavaSrStage before = refused;
    auto result = run_live_lavasr(refused, slice(input(), c, cs.audio), slice(input(), 2 * c, cs.lookahead),
                                  std::vector<float>(cs.gains, 1.0f), models());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), cs.error);
    expect_same_state(refused, before);
  }

  const LavaSrStage before = stage;
  auto buffered = run_buffered_lavasr(stage, input().first(5'000), std::vector<float>(4'999, 1.0f), models());
  ASSERT_FALSE(buffered);
  EXPECT_EQ(buffered.error(), kGateError);
  expect_same_state(stage, before);
}

TEST(LavaSrModelErrorTest, ModelFailuresPassThroughAndKeepTheWindow) {
  struct Case {
    const char* name;
    tools::FixtureOptions options;
    std::string error;
  };
  // The model call itself refuses an output of the wrong size.
  const Case cases[] = {
      {"output one value long", {.long_outputs = {{"lavasr", "audio_48k"}}}, "Invalid LavaSR output"},
      {"prediction error",
       {.faults = {{.function = "lavasr", .prediction_error = "device lost", .from_call = 2}}},
       "Core ML prediction failed: device lost"},
  };
  const auto audio = noise(4'800, 5);
  const std::vector<float> gains(audio.size(), 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture fixture(c.options);
    ASSERT_TRUE(fixture.loaded());
    LavaSrStage stage = make_stage(240, 40, 20);
    stage.past_input = noise(stage.history_samples, 6);
    stage.previous_tail = noise(3 * stage.smooth_samples, 7);
    const LavaSrStage before = stage;

    auto direct = run_live_lavasr(stage, std::span(audio).first(3'840), std::span(audio).subspan(3'840),
                                  std::span(gains).first(3'840), fixture.set());
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), c.error);
    expect_same_state(stage, before);

    auto buffered = run_buffered_lavasr(stage, audio, gains, fixture.set());
    ASSERT_FALSE(buffered);
    EXPECT_EQ(buffered.error(), c.error);
    EXPECT_EQ(stage.pending_audio.size(), 20'480u);
    EXPECT_EQ(stage.pending_gains.size(), 20'480u);
    EXPECT_EQ(stage.previous_tail, before.previous_tail);
  }
}

}  // namespace
}  // namespace quavora::engine
