#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/adaptive_controller.hpp"

namespace quavora::engine::adaptive_controller_test {
namespace {

constexpr TailShape kSmall{21, 31, 6'080};
constexpr TailShape kLarge{33, 43, 9'920};
const std::vector<TailShape> kShipped{kSmall, kLarge};

// Adaptive ladder: 160, 200, 240, 320, 400, 480, 640.
class Controller : public ::testing::Test {
 protected:
  // One chunk whose conversion took `processing_ms`.
  AdaptiveDecision chunk_ms(double processing_ms, bool underrun = false, double backlog_ms = 0.0) {
    return update_adaptive_controller(c, underrun, context, processing_ms, backlog_ms);
  }
  // One chunk at real-time factor r.
  AdaptiveDecision chunk(double r, bool underrun = false, double backlog_ms = 0.0) {
    return chunk_ms(r * static_cast<double>(current_chunk_ms(c)), underrun, backlog_ms);
  }
  void warm_up(double r) {
    for (int i = 0; i < 6; ++i) ASSERT_FALSE(chunk(r).changed);
  }
  // Feeds chunks until one changes the chunk length: its number, or none within `limit`.
  std::optional<int> chunks_until_change(int limit, double r, double backlog_ms = 0.0) {
    for (int i = 1; i <= limit; ++i) {
      if (chunk(r, false, backlog_ms).changed) return i;
    }
    return std::nullopt;
  }

  AdaptiveController c = new_adaptive_controller("adaptive");
  AdaptiveContext context;
};

TEST(NewAdaptiveController, LadderAndLavasrStateByMode) {
  const struct {
    const char* mode;
    std::vector<std::uint64_t> ladder;
    std::uint8_t lavasr_state;
  } cases[] = {
      {"high-quality", {240, 320, 400, 480, 640}, 2},
      {"low-latency", {120, 160, 200, 240, 320, 400, 480, 640}, 2},
      {"adaptive", {160, 200, 240, 320, 400, 480, 640}, 1},
      {"Adaptive", {160, 200, 240, 320, 400, 480, 640}, 2},
      {"", {160, 200, 240, 320, 400, 480, 640}, 2},
  };
  for (const auto& m : cases) {
    SCOPED_TRACE(m.mode);
    const auto c = new_adaptive_controller(m.mode);
    EXPECT_EQ(c.ladder, m.ladder);
    EXPECT_EQ(c.lavasr_state, m.lavasr_state);
    EXPECT_TRUE(lavasr_on(c));
    EXPECT_EQ(c.index, 0u);
    EXPECT_EQ(current_chunk_ms(c), m.ladder.front());
    EXPECT_FALSE(c.smoothed_rtf.has_value());
    EXPECT_FALSE(c.guarded_index.has_value());
    EXPECT_FALSE(c.lavasr_cost.has_value());
  }
}

TEST_F(Controller, WarmUpHoldsTheCountersAndRestartsTheSmoothing) {
  for (int i = 0; i < 5; ++i) {
    const auto decision = chunk(5.0, true, 10'000.0);
    EXPECT_FALSE(decision.changed);
    EXPECT_EQ(decision.chunk_ms, 160u);
  }
  EXPECT_FALSE(chunk(0.1, true, 10'000.0).changed);
  EXPECT_EQ(c.chunks, 6u);
  EXPECT_EQ(c.pressure, 0u);
  EXPECT_EQ(c.strikes, 0u);
  EXPECT_EQ(c.calm, 0u);
  EXPECT_EQ(c.hot, 0u);
  EXPECT_EQ(c.window_count, 0u);
  EXPECT_DOUBLE_EQ(*c.smoothed_rtf, 0.1);

  // Strikes start from zero, and there is no cooldown: the second spike steps up.
  EXPECT_FALSE(chunk(0.1, false, 10'000.0).changed);
  const auto decision = chunk(0.1, false, 10'000.0);
  EXPECT_TRUE(decision.changed);
  EXPECT_EQ(decision.chunk_ms, 200u);
  EXPECT_EQ(c.adjustments, 1u);
  EXPECT_EQ(c.window_count, 0u);
  EXPECT_EQ(c.window_sum, 0.0);
}

TEST_F(Controller, BadProcessingTimesCountAsFree) {
  chunk_ms(-50.0);
  EXPECT_EQ(*c.smoothed_rtf, 0.0);
  chunk_ms(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(*c.smoothed_rtf, 0.0);
}

// Rows of the pressure and strike table, plus calm and hot, from pressure 2, strikes 1, calm 5 and
// hot 5, at 200 ms chunks inside a cooldown (so nothing but the counters moves).
TEST_F(Controller, CountersFollowLoadSpikesAndUnderruns) {
  const struct {
    const char* name;
    double smoothed_before;  // S after the chunk is 0.82 × this + 0.18 × r
    double processing_ms;
    double backlog_ms;
    bool underrun;
    std::uint64_t pressure_before;
    std::uint64_t pressure, strikes, calm, hot;
  } cases[] = {
      {"slow and spiking", 2.0, 200, 0, false, 2, 3, 2, 0, 6},
      {"slow with an underrun", 2.0, 0, 0, true, 2, 3, 2, 0, 6},
      {"slow only", 2.0, 0, 0, false, 2, 3, 0, 0, 6},
      {"backlog of 1.5 chunks is slow", 0.0, 0, 300, false, 2, 3, 0, 0, 0},
      {"backlog just under 1.5 chunks", 0.0, 0, 299.9, false, 2, 1, 0, 0, 0},
      {"backlog of 2.5 chunks is slow and a spike", 0.0, 0, 500, false, 2, 3, 2, 0, 0},
      {"spike with an underrun", 0.0, 200, 0, true, 2, 3, 2, 0, 0},
      {"spike at r 0.98 only", 0.0, 196, 0, false, 2, 1, 2, 6, 0},
      {"r just under 0.98", 0.0, 195, 0, false, 2, 1, 0, 6, 0},
      {"underrun only", 0.0, 0, 0, true, 2, 3, 2, 0, 0},
      {"comfortable", 0.0, 0, 0, false, 2, 1, 0, 6, 0},
      {"comfortable at zero pressure", 0.0, 0, 0, false, 0, 0, 0, 6, 0},
      {"backlog just under half a chunk is calm", 0.0, 0, 99.9, false, 2, 1, 0, 6, 0},
      {"backlog of half a chunk is not calm", 0.0, 0, 100, false, 2, 1, 0, 0, 0},
      {"smoothed 0.52 is calm", 0.52 / 0.82, 0, 0, false, 2, 1, 0, 6, 0},
      {"smoothed above 0.52 is not", 0.53 / 0.82, 0, 0, false, 2, 1, 0, 0, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    c = new_adaptive_controller("adaptive");
    warm_up(0.1);
    c.index = 1;
    c.cooldown = 5;
    c.smoothed_rtf = row.smoothed_before;
    c.pressure = row.pressure_before;
    c.strikes = 1;
    c.calm = 5;
    c.hot = 5;
    EXPECT_FALSE(chunk_ms(row.processing_ms, row.underrun, row.backlog_ms).changed);
    EXPECT_EQ(c.pressure, row.pressure);
    EXPECT_EQ(c.strikes, row.strikes);
    EXPECT_EQ(c.calm, row.calm);
    EXPECT_EQ(c.hot, row.hot);
    EXPECT_EQ(c.window_count, 1u);
    EXPECT_DOUBLE_EQ(c.window_sum, row.processing_ms / 200.0);
    EXPECT_EQ(c.cooldown, 4u);
  }
}

TEST_F(Controller, StepsUpUnderLoadButIntoTheGuardedEntryOnlyUnderSmoothedLoad) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> guarded;
    double r;
    double backlog_ms;
    std::optional<int> step_at;  // chunk after the warm-up
  } cases[] = {
      {"smoothed load", {}, 0.9, 0, 4},
      {"smoothed load into the guarded entry", 1, 0.9, 0, 4},
      {"backlog load", {}, 0.1, 240, 4},
      {"backlog load into the guarded entry", 1, 0.1, 240, {}},
      {"backlog load below a later guarded entry", 3, 0.1, 240, 4},
      {"backlog spikes", {}, 0.1, 400, 2},
      {"backlog spikes into the guarded entry", 1, 0.1, 400, {}},
      {"comfortable", {}, 0.5, 0, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    c = new_adaptive_controller("adaptive");
    c.guarded_index = row.guarded;
    warm_up(row.r);
    EXPECT_EQ(chunks_until_change(40, row.r, row.backlog_ms), row.step_at);
    if (row.step_at) {
      EXPECT_EQ(current_chunk_ms(c), 200u);
      EXPECT_EQ(c.pressure, 0u);
      EXPECT_EQ(c.strikes, 0u);
      EXPECT_EQ(c.cooldown, 30u);
      EXPECT_GE(c.hot, row.r >= 0.82 ? 4u : 0u);  // hot survives the decision
    }
  }
}

TEST_F(Controller, NothingChangesForThirtyChunksAfterADecision) {
  warm_up(0.1);
  ASSERT_EQ(chunks_until_change(40, 0.1, 10'000.0), 2);
  EXPECT_EQ(chunks_until_change(40, 0.1, 10'000.0), 31);
  EXPECT_EQ(current_chunk_ms(c), 240u);
  EXPECT_EQ(c.adjustments, 2u);
}

TEST_F(Controller, StepsDownAfter120CalmChunksButNotBelowTheFirstEntry) {
  c.index = 2;
  warm_up(0.2);
  EXPECT_EQ(chunks_until_change(200, 0.2), 120);
  EXPECT_EQ(current_chunk_ms(c), 200u);
  EXPECT_EQ(chunks_until_change(200, 0.2), 120);
  EXPECT_EQ(current_chunk_ms(c), 160u);
  EXPECT_EQ(chunks_until_change(300, 0.2), std::nullopt);
  EXPECT_EQ(c.adjustments, 2u);
}

TEST_F(Controller, AnUnderrunRestartsTheCalmCount) {
  c.index = 1;
  warm_up(0.2);
  ASSERT_EQ(chunks_until_change(100, 0.2), std::nullopt);
  EXPECT_FALSE(chunk(0.2, true).changed);
  EXPECT_EQ(c.calm, 0u);
  EXPECT_EQ(chunks_until_change(200, 0.2), 120);
}

// Stepping from 240 ms to 320 ms needs the larger graph tail (lookahead 80, crossfade 20).
TEST_F(Controller, AStepUpWaitsForTheLargerTail) {
  std::vector<TailShape> polled;
  bool loaded = false;
  context = {kShipped, 80, 20, [&](const TailShape& shape) {
               polled.push_back(shape);
               return loaded;
             }};
  c.index = 2;
  warm_up(0.1);
  ASSERT_EQ(chunks_until_change(4, 0.1, 10'000.0), std::nullopt);
  EXPECT_EQ(polled, (std::vector<TailShape>{kLarge, kLarge, kLarge}));
  EXPECT_EQ(c.strikes, 4u);  // a refused step resets nothing
  EXPECT_EQ(c.adjustments, 0u);

  loaded = true;
  const auto decision = chunk(0.1, false, 10'000.0);
  EXPECT_TRUE(decision.changed);
  EXPECT_EQ(decision.chunk_ms, 320u);
  EXPECT_EQ(polled.size(), 4u);
}

TEST_F(Controller, StepsUpWithoutPollingWhenNoTailCanBeNamed) {
  const struct {
    const char* name;
    std::optional<std::vector<TailShape>> levels;
    std::uint64_t index;
    std::vector<TailShape> polled;
  } cases[] = {
      {"no graph levels", {}, 2, {}},
      {"selection fails", std::vector<TailShape>{kSmall}, 2, {}},
      {"target on the smaller tail", kShipped, 0, {kSmall}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<TailShape> polled;
    context = {};
    if (row.levels) context.graph_levels = std::span<const TailShape>(*row.levels);
    context.future_ms = 80;
    context.smooth_ms = 20;
    context.tail_loaded = [&](const TailShape& shape) {
      polled.push_back(shape);
      return true;
    };
    c = new_adaptive_controller("adaptive");
    c.index = row.index;
    warm_up(0.1);
    EXPECT_EQ(chunks_until_change(4, 0.1, 10'000.0), 2);
    EXPECT_EQ(polled, row.polled);
  }
}

// At 640 ms in the adaptive mode: four hot chunks bypass LavaSR and keep the chunk.
class LavasrBypass : public Controller {
 protected:
  void bypass() {
    c = new_adaptive_controller("adaptive");
    c.index = 6;
    warm_up(0.9);
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(chunk(0.9).changed);
    ASSERT_EQ(c.lavasr_state, 1);
    const auto decision = chunk(0.9);
    ASSERT_FALSE(decision.changed);
    ASSERT_EQ(decision.chunk_ms, 640u);
    ASSERT_EQ(c.lavasr_state, 0);
    ASSERT_FALSE(lavasr_on(c));
    ASSERT_EQ(c.adjustments, 1u);
    c.smoothed_rtf = 0.3;  // the load is gone
  }
  // Chunks at r 0.3 until LavaSR comes back: its number, or none within `limit`.
  std::optional<int> chunks_until_resumed(int limit, std::optional<int> disturb_at = {}, bool underrun = false,
                                          double backlog_ms = 0.0) {
    for (int i = 1; i <= limit; ++i) {
      const bool disturb = disturb_at == i;
      EXPECT_FALSE(chunk(0.3, disturb && underrun, disturb ? backlog_ms : 0.0).changed);
      if (c.lavasr_state != 0) return i;
    }
    return std::nullopt;
  }
};

TEST_F(LavasrBypass, ResumesAfter120GoodChunks) {
  const struct {
    const char* name;
    std::optional<double> cost;
    std::optional<int> disturb_at;
    bool underrun;
    double backlog_ms;
    std::optional<int> resumed_at;
  } cases[] = {
      {"cost never measured", {}, {}, false, 0, 120},
      {"cheap LavaSR", 0.35, {}, false, 0, 120},
      {"LavaSR too costly", 0.45, {}, false, 0, {}},
      {"an underrun restarts the count", {}, 50, true, 0, 170},
      {"a backlog of half a chunk restarts the count", {}, 50, false, 320, 170},
      {"a backlog just under half a chunk does not", {}, 50, false, 319, 120},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    bypass();
    c.lavasr_cost = row.cost;
    EXPECT_EQ(chunks_until_resumed(300, row.disturb_at, row.underrun, row.backlog_ms), row.resumed_at);
    if (row.resumed_at) {
      EXPECT_EQ(c.lavasr_state, 1);
      EXPECT_EQ(c.adjustments, 2u);
      EXPECT_EQ(current_chunk_ms(c), 640u);
    } else {
      // Calm chunks do not step down while LavaSR is bypassed.
      EXPECT_EQ(current_chunk_ms(c), 640u);
      EXPECT_EQ(c.adjustments, 1u);
    }
  }
}

TEST_F(LavasrBypass, StepsDownOnlyAfterLavasrIsBack) {
  bypass();
  ASSERT_EQ(chunks_until_resumed(200), 120);
  EXPECT_EQ(c.calm, 0u);
  EXPECT_EQ(chunks_until_change(200, 0.3), 120);
  EXPECT_EQ(current_chunk_ms(c), 480u);
}

TEST_F(Controller, OtherModesNeverBypassLavasr) {
  for (const char* mode : {"high-quality", "low-latency", "Adaptive"}) {
    SCOPED_TRACE(mode);
    c = new_adaptive_controller(mode);
    c.index = c.ladder.size() - 1;
    warm_up(0.95);
    EXPECT_EQ(chunks_until_change(100, 0.95), std::nullopt);
    EXPECT_EQ(c.lavasr_state, 2);
    EXPECT_EQ(c.adjustments, 0u);
    EXPECT_GE(c.hot, 100u);
  }
}

TEST_F(Controller, LavasrCostIsPerChunkMillisecondAndSmoothed) {
  c.index = 1;  // 200 ms
  update_lavasr_cost(c, 20.0);
  EXPECT_DOUBLE_EQ(*c.lavasr_cost, 0.1);
  update_lavasr_cost(c, 40.0);
  EXPECT_DOUBLE_EQ(*c.lavasr_cost, 0.9 * 0.1 + 0.1 * 0.2);
}

}  // namespace
}  // namespace quavora::engine::adaptive_controller_test
