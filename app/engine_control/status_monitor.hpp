#pragma once
// The status monitor of a running run: polls the engine's "/product/status" every
// `monitor_interval`, republishes "running" with the latency figures, reports an engine that
// stops answering, and ends the run with "error" when the engine fails or its process exits.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "engine_control/native_engine_state.hpp"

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

// The `performance` object of one engine status document.
nlohmann::ordered_json monitor_performance(const nlohmann::ordered_json& status);

}  // namespace quavora::app
