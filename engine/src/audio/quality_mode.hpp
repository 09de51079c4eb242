#pragma once
// Per-quality-mode settings: labels, lookahead and crossfade, output buffer, chunk ladder.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quavora::engine {

struct LatencyOverride;

struct QualityModeSettings {
  std::string_view label;
  std::uint64_t future_ms;
  std::uint64_t smooth_ms;
  std::uint64_t output_buffer_ms;
  std::string_view upsampler;  // "lavasr" or "off"
  std::vector<std::uint64_t> ladder;  // chunk lengths in ms, ascending
  std::uint8_t lavasr_state;  // 0 bypassed, 1 on (may be bypassed), 2 on and never switched
};

inline constexpr std::string_view kEffectsQualityMode = "effects";
inline constexpr std::string_view kEffectsQualityLabel = "Effects only (Ostrel, no voice model)";
inline constexpr double kDefaultOutputMarginMs = 40.0;

// "high-quality", "low-latency", "adaptive"; any other text gets the adaptive values
// except that its LavaSR stage is never switched.
QualityModeSettings quality_mode_settings(std::string_view mode);

// The mode's ladder; with an override, every entry not above its chunk goes and its chunk comes first.
std::vector<std::uint64_t> chunk_ladder(std::string_view mode, const std::optional<LatencyOverride>& override_);

}  // namespace quavora::engine
