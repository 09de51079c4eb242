#pragma once
// Chooses the live loop's chunk length from its ladder, per converted chunk, and in the adaptive
// mode when LavaSR has to be bypassed and when it may come back.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "models/model_slot.hpp"

namespace quavora::engine {

inline constexpr double kTargetMaxRtf = 0.82;

struct AdaptiveController {
  std::optional<double> smoothed_rtf;
  std::optional<std::uint64_t> guarded_index;  // first entry needing a larger graph tail
  std::optional<double> lavasr_cost;           // smoothed LavaSR ms per chunk ms
  std::vector<std::uint64_t> ladder;           // chunk lengths in ms, ascending
  std::uint64_t index = 0;
  std::uint64_t pressure = 0;
  std::uint64_t strikes = 0;
  std::uint64_t calm = 0;
  std::uint64_t hot = 0;
  std::uint64_t cooldown = 0;
  std::uint64_t adjustments = 0;
  std::uint64_t chunks = 0;
  std::uint64_t window_count = 0;  // real-time factors since the last decision
  double window_sum = 0.0;
  std::uint64_t resume = 0;
  std::uint8_t lavasr_state = 2;  // 0 bypassed, 1 on (may be bypassed), 2 on and never switched
};

// What a step up needs to know about the stream graph.
struct AdaptiveContext {
  std::optional<std::span<const TailShape>> graph_levels;  // none when the model offers none
  std::uint64_t future_ms = 0;
  std::uint64_t smooth_ms = 0;
  // Polls the graph tail a step up needs (under the model set's lock, with load_graph_tail):
  // true once it is loaded. Without a poll the step goes ahead.
  std::function<bool(const TailShape&)> tail_loaded;
};

struct AdaptiveDecision {
  bool changed = false;
  std::uint64_t chunk_ms = 0;  // the chunk length to use from now on
};

// The mode's ladder and LavaSR state, everything else initial.
AdaptiveController new_adaptive_controller(std::string_view quality_mode);

// The ladder entry in use (0 for an empty ladder).
std::uint64_t current_chunk_ms(const AdaptiveController& controller);

// LavaSR runs when its state is 2 or odd.
bool lavasr_on(const AdaptiveController& controller);

// Folds the time of one LavaSR call into the smoothed cost.
void update_lavasr_cost(AdaptiveController& controller, double lavasr_ms);

// One converted chunk: underrun tells whether an output under-run counter grew since the last chunk.
AdaptiveDecision update_adaptive_controller(AdaptiveController& controller, bool underrun,
                                            const AdaptiveContext& context, double processing_ms,
                                            double backlog_ms);

}  // namespace quavora::engine
