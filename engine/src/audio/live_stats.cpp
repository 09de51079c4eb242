#include "audio/live_stats.hpp"

#include <algorithm>

#include "audio/quality_mode.hpp"

namespace quavora::engine {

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

void write_live_status(json_out::ObjectWriter& object, const LiveStats& s) {
  const auto& d = s.defaults;
  object.member("adjustments", s.adjustments)
      .member("chunks", s.chunks)
      .member("currentMs", s.current_ms)
      .object("defaults",
              [&](json_out::ObjectWriter& defaults) {
                defaults.member("futureMs", d.future_ms)
                    .member("latencyOverride", d.latency_override)
                    .member("leveler", true)
                    .member("optimizedReference", true)
                    .member("outputBufferMs", d.output_buffer_ms)
                    .member("outputMarginMs", d.output_margin_ms)
                    .member("phaseAlign", false)
                    .member("referenceSeconds", 6)
                    .member("smoothMs", d.smooth_ms)
                    .member("upsampler", d.upsampler)
                    .member("vad", true)
                    .member("weights", "ema");
              })
      .member("effectId", s.effect_id)
      .member("effectLatencyMs", s.effect_latency_ms)
      .member("effectName", s.effect_name)
      .member("error", s.error)
      .member("inferenceSkips", s.inference_skips)
      .member("inputBacklogMs", s.input_backlog_ms)
      .member("inputDrops", s.input_drops)
      .member("instantRtf", s.instant_rtf);
  if (s.last_adjustment) {
    object.object("lastAdjustment", [&](json_out::ObjectWriter& last) {
      last.member("at", s.last_adjustment->at)
          .member("fromMs", s.last_adjustment->from_ms)
          .member("rtf", s.last_adjustment->rtf)
          .member("toMs", s.last_adjustment->to_ms);
    });
  } else {
    object.member("lastAdjustment", nullptr);
  }
  object.member("lavasrActive", s.lavasr_active)
      .member("measuredDeviceMs", s.measured_device_ms)
      .member("measuredLatencyMs", s.measured_latency_ms)
      .member("measuredQueueMs", s.measured_queue_ms)
      .member("monitorBufferedMs", s.monitor_buffered_ms)
      .member("monitorDevice", s.monitor_device)
      .member("monitorUnderruns", s.monitor_underruns)
      .member("outputBufferedMs", s.output_buffered_ms)
      .member("outputUnderruns", s.output_underruns)
      .member("qualityLabel", s.quality_label)
      .member("qualityMode", s.quality_mode)
      .member("referenceId", s.reference_id)
      .member("rtf", s.rtf)
      .member("startedAt", s.started_at)
      .member("state", s.state)
      .member("targetMaxRtf", s.target_max_rtf);
}

std::string live_status_text(const LiveStats& stats, std::span<const json_out::RawMember> extra) {
  return json_out::object_text([&](json_out::ObjectWriter& object) { write_live_status(object, stats); }, extra);
}

}  // namespace quavora::engine
