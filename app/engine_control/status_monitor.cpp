#include "engine_control/status_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/engine_workers.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/voice_state.hpp"

namespace quavora::app {
namespace {

using Json = nlohmann::ordered_json;

// A member as a number; 0 when absent or not a number.
double number_of(const Json& object, const char* name) {
  if (!object.is_object()) return 0;
  const auto it = object.find(name);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

bool stale(const NativeEngineState& state, std::uint64_t token) { return state.monitor_generation.load() != token; }

// The exit status of the recorded engine process when it has ended.
std::optional<process::ExitStatus> engine_exit(NativeEngineState& state) {
  const auto engine = state.engine_process.copy();
  if (!engine || !engine->wrapper) return std::nullopt;
  return engine->wrapper->peek_exit();
}

}  // namespace

EngineStatusReply read_engine_status(const Json& status) {
  EngineStatusReply reply;
  reply.state = text_member(status, "state");
  if (const Json error = member_or_null(status, "error"); error.is_string()) reply.error = error.get<std::string>();
  reply.current_ms = number_of(status, "currentMs");
  reply.rtf = number_of(status, "rtf");
  reply.instant_rtf = member_or_null(status, "instantRtf");
  reply.input_backlog_ms = number_of(status, "inputBacklogMs");
  reply.to_monitor = !member_or_null(status, "monitorDevice").is_null();
  reply.route_buffered_ms = number_of(status, reply.to_monitor ? "monitorBufferedMs" : "outputBufferedMs");
  reply.measured_latency_ms = number_of(status, "measuredLatencyMs");
  if (member_or_null(status, "measuredQueueMs").is_number()) reply.measured_queue_ms = number_of(status, "measuredQueueMs");
  reply.measured_device_ms = number_of(status, "measuredDeviceMs");
  reply.low_latency = member_or_null(status, "qualityMode") == "low-latency";
  const Json defaults = member_or_null(status, "defaults");
  reply.future_ms = number_of(defaults, "futureMs");
  reply.smooth_ms = number_of(defaults, "smoothMs");
  reply.output_buffer_ms = number_of(defaults, "outputBufferMs");
  return reply;
}

Json monitor_performance(const Json& status) { return monitor_performance(read_engine_status(status)); }

Json monitor_performance(const EngineStatusReply& status) {
  const double cur = status.current_ms;
  const double rtf = status.rtf;
  const double future = status.future_ms;
  const double smooth = status.smooth_ms;
  const double out_buf = status.output_buffer_ms;
  const bool to_monitor = status.to_monitor;
  const double buffered = status.route_buffered_ms;
  const double measured = status.measured_latency_ms;
  const bool latency_measured = measured > 0;
  double estimate = measured;
  if (!latency_measured) {
    const double k = status.low_latency ? 16.0 / 3.0 : 32.0 / 3.0;
    estimate = std::max(out_buf, buffered - cur * 0.5) + (cur * rtf + (smooth + (future + (cur * 0.5 + k))));
  }
  Json performance{{"engine", "ostrel"},
                   {"estimatedE2eLatencyMs", finite_or_null(estimate)},
                   {"latencyMeasured", latency_measured},
                   {"rtf", finite_or_null(rtf)},
                   {"instantRtf", status.instant_rtf},
                   {"currentMs", finite_or_null(cur)},
                   {"inputBacklogMs", finite_or_null(status.input_backlog_ms)},
                   {"routeBufferedMs", finite_or_null(buffered)},
                   {"route", to_monitor ? "monitor" : "output"}};
  if (latency_measured && status.measured_queue_ms) {
    performance["breakdown"] = Json{{"chunkMs", finite_or_null(cur)},
                                    {"lookaheadMs", finite_or_null(future)},
                                    {"crossfadeMs", finite_or_null(smooth)},
                                    {"inferenceMs", finite_or_null(cur * rtf)},
                                    {"outputQueueMs", finite_or_null(*status.measured_queue_ms)},
                                    {"deviceMs", finite_or_null(status.measured_device_ms)}};
  }
  return performance;
}

void end_status_monitor(NativeEngineState& state) {
  std::lock_guard lock(state.monitor_publish_lock);
  state.monitor_generation.fetch_add(1);
}

void spawn_status_monitor(AppHandle& app, NativeEngineState& state) {
  const std::uint64_t token = [&] {
    std::lock_guard lock(state.monitor_publish_lock);
    return state.monitor_generation.fetch_add(1) + 1;
  }();
  // On the blocking pool, whose threads the application joins before it goes.
  (void)app.runtime().spawn_blocking([&app, &state, token] { status_monitor_loop(app, state, token); });
}

void status_monitor_loop(AppHandle& app, NativeEngineState& state, std::uint64_t token) {
  std::uint8_t failures = 0;
  for (;;) {
    std::this_thread::sleep_for(state.limits.monitor_interval);
    if (stale(state, token)) return;
    const auto endpoint = state.engine_endpoint.copy();
    if (!endpoint) return;
    const auto reply = engine_request(*endpoint, "/product/status", "GET", std::nullopt, std::nullopt, {}, state.limits);
    if (stale(state, token)) return;
    if (!reply) {
      if (const auto exited = engine_exit(state)) {
        (void)stop_engine_locked(app, state);
        const std::string message = "The local Quavora Engine exited unexpectedly (" + exited->text() + "). " +
                                    "Restart the app and update your graphics driver. Diagnostic details were saved "
                                    "to the application log.";
        report_engine_failure(app, "running", "engine_process_exited", kEngineVariant, message);
        publish_engine_state(app, state, set_engine_state(state, "error", message));
        emit_voice_transform_log(app, "error", message);
        return;
      }
      if (failures < 255) ++failures;
      if (failures == 3) report_engine_failure(app, "running", "status_unreachable", kEngineVariant, "");
      continue;
    }
    failures = 0;
    if (!reply->is_object()) continue;
    const EngineStatusReply status = read_engine_status(*reply);
    if (status.state == "error") {
      if (status.error && is_gpu_device_failure(*status.error)) state.engine_restart_pending.store(true);
      const std::string message = status.error.value_or("The Quavora Engine audio stream stopped unexpectedly.");
      std::lock_guard lock(state.monitor_publish_lock);
      if (stale(state, token)) return;
      report_engine_failure(app, "running", classify_runtime_failure(message), kEngineVariant, message);
      state.current_run_id.replace(std::nullopt);
      publish_engine_state(app, state, set_engine_state(state, "error", message));
      return;
    }
    // While a start goes over the run ("starting"), the start publishes what comes next.
    if (status.state == "running" && status.current_ms > 0 && published_state_name(state) == "running") {
      const Json published = member_or_null(state.published_state.copy(), "message");
      const std::string message = published.is_string() ? published.get<std::string>() : "Voice changer is running.";
      std::lock_guard lock(state.monitor_publish_lock);
      if (stale(state, token)) return;
      publish_engine_state(app, state, set_engine_state(state, "running", message, monitor_performance(status)));
    }
  }
}

}  // namespace quavora::app
