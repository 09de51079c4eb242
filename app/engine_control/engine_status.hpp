#pragma once
// Publishing the engine package status, engine-control events, and performance traces.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/native_engine_state.hpp"

namespace quavora::app {

class AppHandle;

// The JSON form: 17 keys in a fixed order, absent values (and a non-finite progress) as null.
nlohmann::ordered_json engine_runtime_status_json(const EngineRuntimeStatus& status);

// A copy of the stored status.
EngineRuntimeStatus engine_runtime_status(const NativeEngineState& state);

// Stores a copy of `status`, then emits "quavoraEngineStatus" with its JSON form, so a reader
// that receives the event and asks for the status sees it.
void publish_engine_runtime_status(AppHandle& app, NativeEngineState& state, const EngineRuntimeStatus& status);

// Publishes the stored status with `optimizing` set to `flag`; nothing when it already is.
void set_runtime_status_optimizing(AppHandle& app, NativeEngineState& state, bool flag);

// Emits "native-backend-event" with {event: name, payload}; a failure to emit is ignored.
void emit_engine_event(AppHandle& app, std::string_view name, nlohmann::ordered_json payload);

// One timed operation reported to the main window.
struct PerformanceTrace {
  std::string name;  // "engine_preparation", "model_download"
  std::uint64_t start_time_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string engine_variant;
  std::string cache_state;   // "cold" or "resumed"
  std::string outcome = "failure";
  std::optional<std::uint64_t> package_bytes;

  AppHandle* app = nullptr;
  std::chrono::steady_clock::time_point started;
};

PerformanceTrace start_performance_trace(AppHandle& app, std::string name, std::string_view variant,
                                         std::string cache_state, std::optional<std::uint64_t> package_bytes);
nlohmann::ordered_json performance_trace_json(const PerformanceTrace& trace);
// Sets the duration (at least 1 ms) and emits "desktop-performance-trace" to the window "main"
// only; a failure to emit is ignored.
void emit_performance_trace(PerformanceTrace& trace);

// The backend method getQuavoraEngineStatus.
nlohmann::ordered_json quavora_engine_status(const NativeEngineState& state);

}  // namespace quavora::app
