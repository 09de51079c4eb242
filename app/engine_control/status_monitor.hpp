#pragma once
// The status monitor of a running run: polls the engine's "/product/status" every
// `monitor_interval`, republishes "running" with the latency figures, reports an engine that
// stops answering, and ends the run with "error" when the engine fails or its process exits.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/native_engine_state.hpp"

namespace quavora::app {

class AppHandle;

// Increments the monitor generation and starts a blocking-pool task running status_monitor_loop with the
// new value as its token; returns at once.
void spawn_status_monitor(AppHandle& app, NativeEngineState& state);

// Advances the monitor generation: a running monitor publishes nothing more and ends.
void end_status_monitor(NativeEngineState& state);

// Runs until the token is stale, the endpoint is gone, the engine reports an error or its
// process has exited.
void status_monitor_loop(AppHandle& app, NativeEngineState& state, std::uint64_t token);

// The engine's status document as the monitor reads it. A figure that is absent or not a number
// reads as 0.
struct EngineStatusReply {
  std::string state;                 // empty when absent or not a text
  std::optional<std::string> error;  // when a text
  double current_ms = 0;
  double rtf = 0;
  nlohmann::ordered_json instant_rtf;  // as reported; null when absent
  double input_backlog_ms = 0;
  bool to_monitor = false;         // a monitor device that is not null: the route is the monitor's
  double route_buffered_ms = 0;    // monitorBufferedMs on the monitor route, else outputBufferedMs
  double measured_latency_ms = 0;
  std::optional<double> measured_queue_ms;  // when a number
  double measured_device_ms = 0;
  bool low_latency = false;  // qualityMode "low-latency"
  // Of `defaults`.
  double future_ms = 0;
  double smooth_ms = 0;
  double output_buffer_ms = 0;
};
EngineStatusReply read_engine_status(const nlohmann::ordered_json& status);

// The `performance` object of one engine status document.
nlohmann::ordered_json monitor_performance(const EngineStatusReply& status);
nlohmann::ordered_json monitor_performance(const nlohmann::ordered_json& status);

}  // namespace quavora::app
