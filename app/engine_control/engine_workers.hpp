#pragma once
// The engine start worker behind ensure_engine_running, and the reporting of a failed runtime
// preparation: its reason code, one error report per reason and application run, the "error"
// package status and the log line.
#include <expected>
#include <string>
#include <string_view>

#include "core/native_engine_state.hpp"

namespace quavora::app {

class AppHandle;

// A running engine: the recorded one when it answers "/health", else the result of the engine
// start worker (one at a time, started here when none runs). Waits up to `start_wait`.
std::expected<EngineEndpoint, std::string> ensure_engine_running(AppHandle& app, NativeEngineState& state);

// The reason code of a failure text (the first matching rule of 17).
std::string classify_runtime_failure(std::string_view text);

// One error report "engine <stage>: <reason>" with the engine tags, when reporting is active.
void report_engine_failure(AppHandle& app, std::string_view stage, std::string_view reason, std::string_view variant,
                           std::string_view detail);

// Classifies, reports (once per reason and run), logs and publishes a failed preparation.
void report_preparation_failure(AppHandle& app, NativeEngineState& state, std::string_view text);

}  // namespace quavora::app
