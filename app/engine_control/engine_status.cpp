#include "engine_control/engine_status.hpp"

#include <algorithm>
#include <cmath>

#include "core/app_handle.hpp"
#include "core/backend_events.hpp"

namespace quavora::app {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json engine_runtime_status_json(const EngineRuntimeStatus& status) {
  nlohmann::ordered_json progress = nullptr;
  if (status.progress && std::isfinite(*status.progress)) progress = *status.progress;
  return {
      {"phase", status.phase},
      {"message", status.message},
      {"progress", std::move(progress)},
      {"downloadedBytes", status.downloaded_bytes},
      {"totalBytes", or_null(status.total_bytes)},
      {"engineVersion", or_null(status.engine_version)},
      {"modelVersion", or_null(status.model_version)},
      {"variant", status.variant},
      {"usingDevelopmentRuntime", status.using_development_runtime},
      {"retryable", status.retryable},
      {"errorCode", or_null(status.error_code)},
      {"failurePhase", or_null(status.failure_phase)},
      {"modelSource", or_null(status.model_source)},
      {"requiredBytes", or_null(status.required_bytes)},
      {"availableBytes", or_null(status.available_bytes)},
      {"optimizing", status.optimizing},
      {"updatedAt", status.updated_at},
  };
}

EngineRuntimeStatus engine_runtime_status(const NativeEngineState& state) { return state.runtime_status.copy(); }

void publish_engine_runtime_status(AppHandle& app, NativeEngineState& state, const EngineRuntimeStatus& status) {
  state.runtime_status.replace(status);
  emit_engine_event(app, "quavoraEngineStatus", engine_runtime_status_json(status));
}

void set_runtime_status_optimizing(AppHandle& app, NativeEngineState& state, bool flag) {
  EngineRuntimeStatus status = engine_runtime_status(state);
  if (status.optimizing == flag) return;
  status.optimizing = flag;
  status.updated_at = now_unix_ms();
  publish_engine_runtime_status(app, state, status);
}

void emit_engine_event(AppHandle& app, std::string_view name, nlohmann::ordered_json payload) {
  (void)emit_backend_event(app, {{"event", name}, {"payload", std::move(payload)}});
}

PerformanceTrace start_performance_trace(AppHandle& app, std::string name, std::string_view variant,
                                         std::string cache_state, std::optional<std::uint64_t> package_bytes) {
  PerformanceTrace trace;
  trace.name = std::move(name);
  trace.start_time_ms = now_unix_ms();
  trace.engine_variant = variant;
  trace.cache_state = std::move(cache_state);
  trace.package_bytes = package_bytes;
  trace.app = &app;
  trace.started = std::chrono::steady_clock::now();
  return trace;
}

nlohmann::ordered_json performance_trace_json(const PerformanceTrace& trace) {
  return {{"name", trace.name},
          {"startTimeMs", trace.start_time_ms},
          {"durationMs", trace.duration_ms},
          {"engineVariant", trace.engine_variant},
          {"cacheState", trace.cache_state},
          {"outcome", trace.outcome},
          {"packageBytes", or_null(trace.package_bytes)}};
}

void emit_performance_trace(PerformanceTrace& trace) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - trace.started).count();
  trace.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(1, elapsed));
  if (trace.app != nullptr) (void)trace.app->emit_to("main", "desktop-performance-trace", performance_trace_json(trace));
}

nlohmann::ordered_json quavora_engine_status(const NativeEngineState& state) {
  return engine_runtime_status_json(engine_runtime_status(state));
}

}  // namespace quavora::app
