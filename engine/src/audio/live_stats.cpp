#include "audio/live_stats.hpp"

#include <algorithm>

#include "audio/quality_mode.hpp"

namespace quavora::engine {

using json_out::Json;
using json_out::optional;

LiveStats new_live_status(std::string_view quality_mode, const std::optional<LatencyOverride>& override_) {
  const auto mode = quality_mode_settings(quality_mode);
  LiveStats stats;
  stats.state = "idle";
  stats.current_ms = chunk_ladder(quality_mode, override_).front();
  stats.quality_mode = std::string(quality_mode);
  stats.quality_label = std::string(mode.label);
  stats.defaults = LiveDefaults{
      .upsampler = std::string(mode.upsampler),
      .future_ms = override_ ? override_->future_ms : mode.future_ms,
      .smooth_ms = override_ ? override_->smooth_ms : mode.smooth_ms,
      .output_buffer_ms = mode.output_buffer_ms,
      .output_margin_ms = override_ ? static_cast<double>(override_->margin_ms) : kDefaultOutputMarginMs,
      .latency_override = override_.has_value(),
  };
  return stats;
}

Json write_live_status(const LiveStats& s) {
  Json last_adjustment = nullptr;
  if (s.last_adjustment) {
    last_adjustment = Json{{"fromMs", s.last_adjustment->from_ms},
                           {"toMs", s.last_adjustment->to_ms},
                           {"rtf", s.last_adjustment->rtf},
                           {"at", s.last_adjustment->at}};
  }
  const auto& d = s.defaults;
  const Json defaults{
      {"referenceSeconds", 6},       {"weights", "ema"},
      {"optimizedReference", true},  {"vad", true},
      {"leveler", true},             {"phaseAlign", false},
      {"upsampler", d.upsampler},    {"futureMs", d.future_ms},
      {"smoothMs", d.smooth_ms},     {"outputBufferMs", d.output_buffer_ms},
      {"outputMarginMs", d.output_margin_ms}, {"latencyOverride", d.latency_override},
  };
  return Json{
      {"state", s.state},
      {"error", optional(s.error)},
      {"startedAt", optional(s.started_at)},
      {"rtf", optional(s.rtf)},
      {"instantRtf", optional(s.instant_rtf)},
      {"currentMs", s.current_ms},
      {"targetMaxRtf", s.target_max_rtf},
      {"adjustments", s.adjustments},
      {"lastAdjustment", last_adjustment},
      {"referenceId", optional(s.reference_id)},
      {"chunks", s.chunks},
      {"inferenceSkips", s.inference_skips},
      {"inputDrops", s.input_drops},
      {"inputBacklogMs", s.input_backlog_ms},
      {"measuredLatencyMs", optional(s.measured_latency_ms)},
      {"measuredQueueMs", optional(s.measured_queue_ms)},
      {"measuredDeviceMs", optional(s.measured_device_ms)},
      {"outputBufferedMs", s.output_buffered_ms},
      {"monitorBufferedMs", s.monitor_buffered_ms},
      {"outputUnderruns", s.output_underruns},
      {"monitorUnderruns", s.monitor_underruns},
      {"monitorDevice", optional(s.monitor_device)},
      {"effectId", optional(s.effect_id)},
      {"effectName", optional(s.effect_name)},
      {"effectLatencyMs", s.effect_latency_ms},
      {"lavasrActive", optional(s.lavasr_active)},
      {"qualityMode", s.quality_mode},
      {"qualityLabel", s.quality_label},
      {"defaults", defaults},
  };
}

}  // namespace quavora::engine
