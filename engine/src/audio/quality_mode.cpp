#include "audio/quality_mode.hpp"

#include "audio/latency_override.hpp"

namespace quavora::engine {

QualityModeSettings quality_mode_settings(std::string_view mode) {
  if (mode == "high-quality")
    return {"High Quality (Ostrel + LavaSR)", 120, 20, 100, "lavasr", {240, 320, 400, 480, 640}, 2};
  if (mode == "low-latency")
    return {"Low Latency (Ostrel, LavaSR bypassed)", 40, 10, 60, "off", {120, 160, 200, 240, 320, 400, 480, 640}, 2};
  return {"Adaptive (Ostrel + LavaSR)", 80, 20, 80, "lavasr", {160, 200, 240, 320, 400, 480, 640},
          static_cast<std::uint8_t>(mode == "adaptive" ? 1 : 2)};
}

std::vector<std::uint64_t> chunk_ladder(std::string_view mode, const std::optional<LatencyOverride>& override_) {
  auto ladder = quality_mode_settings(mode).ladder;
  if (!override_) return ladder;
  std::vector<std::uint64_t> out{override_->current_ms};
  for (const auto ms : ladder)
    if (ms > override_->current_ms) out.push_back(ms);
  return out;
}

}  // namespace quavora::engine
