#pragma once
// The status record of a live pipeline and its JSON document.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/latency_override.hpp"
#include "quavora/common/json_out.hpp"

namespace quavora::engine {

struct LastAdjustment {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
  double rtf = 0.0;
  double at = 0.0;
};

struct LiveDefaults {
  std::string upsampler;
  std::uint64_t future_ms = 0;
  std::uint64_t smooth_ms = 0;
  std::uint64_t output_buffer_ms = 0;
  double output_margin_ms = 0.0;
  bool latency_override = false;
};

struct LiveStats {
  std::string state;
  std::optional<std::string> error;
  std::optional<double> started_at;
  std::optional<double> rtf;
  std::optional<double> instant_rtf;
  std::uint64_t current_ms = 0;
  double target_max_rtf = 0.82;
  std::uint64_t adjustments = 0;
  std::optional<LastAdjustment> last_adjustment;
  std::optional<std::string> reference_id;
  std::uint64_t chunks = 0;
  std::uint64_t inference_skips = 0;
  std::uint64_t input_drops = 0;
  double input_backlog_ms = 0.0;
  std::optional<double> measured_latency_ms;
  std::optional<double> measured_queue_ms;
  std::optional<double> measured_device_ms;
  double output_buffered_ms = 0.0;
  double monitor_buffered_ms = 0.0;
  std::uint64_t output_underruns = 0;
  std::uint64_t monitor_underruns = 0;
  std::optional<std::string> monitor_device;
  std::optional<std::string> effect_id;
  std::optional<std::string> effect_name;
  double effect_latency_ms = 0.0;
  std::optional<bool> lavasr_active;
  std::string quality_mode;
  std::string quality_label;
  LiveDefaults defaults;
};

// A fresh idle record for the mode, every counter zero.
LiveStats new_live_status(std::string_view quality_mode, const std::optional<LatencyOverride>& override_);

// The status document's 29 members, in byte order of their names.
void write_live_status(json_out::ObjectWriter& object, const LiveStats& stats);

// The status document as text, with `extra` members (in byte order of their names) among its own.
std::string live_status_text(const LiveStats& stats, std::span<const json_out::RawMember> extra = {});

// Statistics of one output queue; written by the audio callbacks, read without a lock.
struct OutputStats {
  std::atomic<std::uint64_t> queued_samples{0};
  std::atomic<std::uint64_t> sample_rate{0};
  std::atomic<std::uint64_t> output_latency_us{0};
  // The last output callback: when it ran (steady clock, ns) and how many frames it took. What is
  // queued after it waits for the next one.
  std::atomic<std::int64_t> last_callback_ns{0};
  std::atomic<std::uint64_t> last_callback_frames{0};
  // A hand-over from one pipeline to the next on a device (routes_product.cpp). A stream opened
  // with `wait_to_sound` plays silence until its first block plays, then fades in (`sounded`);
  // one asked to `fade_out` fades out and then plays silence (`faded`) until it is closed.
  std::atomic<bool> wait_to_sound{false};
  std::atomic<bool> sounded{false};
  std::atomic<bool> fade_out{false};
  std::atomic<bool> faded{false};
};

struct LiveStatusCell {
  std::mutex mutex;
  LiveStats stats;
};

}  // namespace quavora::engine
