#include "audio/adaptive_controller.hpp"

#include <algorithm>
#include <cmath>

#include "audio/quality_mode.hpp"
#include "conversion/stream_settings.hpp"

namespace quavora::engine {
namespace {

constexpr std::uint64_t kWarmupChunks = 6;
constexpr std::uint64_t kCooldownChunks = 30;
constexpr std::uint64_t kSteadyChunks = 120;  // calm chunks before a step down, good ones before LavaSR resumes
constexpr double kCalmRtf = 0.52;
constexpr double kSpikeRtf = 0.98;
constexpr double kResumeRtf = 0.7;
constexpr double kUnmeasuredLavasrCost = 0.08;

// The counters every decision starts again from; hot is left alone.
void decided(AdaptiveController& c) {
  c.pressure = 0;
  c.strikes = 0;
  c.calm = 0;
  c.window_count = 0;
  c.window_sum = 0.0;
  c.resume = 0;
  c.cooldown = kCooldownChunks;
  c.adjustments += 1;
}

}  // namespace

AdaptiveController new_adaptive_controller(std::string_view quality_mode) {
  auto settings = quality_mode_settings(quality_mode);
  AdaptiveController controller;
  controller.ladder = std::move(settings.ladder);
  controller.lavasr_state = settings.lavasr_state;
  return controller;
}

std::uint64_t current_chunk_ms(const AdaptiveController& c) {
  if (c.ladder.empty()) return 0;
  return c.index < c.ladder.size() ? c.ladder[c.index] : c.ladder.back();
}

bool lavasr_on(const AdaptiveController& c) { return c.lavasr_state == 2 || c.lavasr_state % 2 == 1; }

void update_lavasr_cost(AdaptiveController& c, double lavasr_ms) {
  const double x = lavasr_ms / static_cast<double>(std::max<std::uint64_t>(current_chunk_ms(c), 1));
  c.lavasr_cost = c.lavasr_cost ? 0.9 * *c.lavasr_cost + 0.1 * x : x;
}

AdaptiveDecision update_adaptive_controller(AdaptiveController& c, bool underrun, const AdaptiveContext& context,
                                            double processing_ms, double backlog_ms) {
  const std::uint64_t current = current_chunk_ms(c);
  const double chunk = static_cast<double>(current);
  const double r = std::fmax(processing_ms, 0.0) / static_cast<double>(std::max<std::uint64_t>(current, 1));
  c.smoothed_rtf = c.smoothed_rtf ? 0.82 * *c.smoothed_rtf + 0.18 * r : r;
  const AdaptiveDecision unchanged{false, current};

  c.chunks += 1;
  if (c.chunks <= kWarmupChunks) {
    c.pressure = 0;
    c.strikes = 0;
    c.calm = 0;
    c.hot = 0;
    // The smoothing starts again after the warm-up.
    if (c.chunks == kWarmupChunks) c.smoothed_rtf = r;
    return unchanged;
  }
  const double s = *c.smoothed_rtf;

  c.window_count += 1;
  c.window_sum += r;

  const bool slow = s >= kTargetMaxRtf || backlog_ms >= 1.5 * chunk;
  const bool spike = r >= kSpikeRtf || backlog_ms >= 2.5 * chunk;
  if (slow || underrun) {
    c.pressure += 1;
  } else if (c.pressure > 0) {
    c.pressure -= 1;
  }
  c.strikes = spike || underrun ? c.strikes + 1 : 0;

  const bool quiet = !underrun && backlog_ms < chunk / 2.0;
  c.calm = s <= kCalmRtf && quiet ? c.calm + 1 : 0;
  c.hot = s >= kTargetMaxRtf ? c.hot + 1 : 0;
  if (c.lavasr_state == 0) {
    const double cost = c.lavasr_cost.value_or(kUnmeasuredLavasrCost);
    c.resume = s + cost <= kResumeRtf && quiet ? c.resume + 1 : 0;
  } else {
    c.resume = 0;
  }

  if (c.cooldown > 0) {
    c.cooldown -= 1;
    return unchanged;
  }

  const std::uint64_t next = c.index + 1;
  const bool wanted = c.guarded_index == next ? c.hot > 3 : c.pressure > 3 || c.strikes > 1;
  if (wanted && next < c.ladder.size()) {
    if (context.graph_levels && context.tail_loaded) {
      const std::uint64_t target = c.ladder[next];
      const auto levels = select_graph_levels(*context.graph_levels, std::span(&target, 1), context.future_ms,
                                              context.smooth_ms);
      // Keep the chunk until the larger tail is loaded; the next chunk asks again.
      if (levels && !levels->empty() && !context.tail_loaded(levels->front())) return unchanged;
    }
    c.index = next;
    decided(c);
    return {true, current_chunk_ms(c)};
  }

  if (next >= c.ladder.size() && c.lavasr_state == 1 && c.hot >= 4) {
    // Even the longest chunk is too slow: bypass LavaSR and keep the chunk.
    c.lavasr_state = 0;
    decided(c);
    return unchanged;
  }
  if (c.lavasr_state == 0) {
    if (c.resume >= kSteadyChunks) {
      c.lavasr_state = 1;
      decided(c);
    }
    return unchanged;
  }
  if (c.index > 0 && c.calm >= kSteadyChunks) {
    c.index -= 1;
    decided(c);
    return {true, current_chunk_ms(c)};
  }
  return unchanged;
}

}  // namespace quavora::engine
