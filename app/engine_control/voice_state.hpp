#pragma once
// The voice changer's published state: built, stored, sent to the pages on every change and to
// the local API's event stream when it differs enough from what was sent there last; a running
// state makes the virtual microphone the default input, an idle or error state puts the previous
// one back. Also the two answers the start operations share.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/native_engine_state.hpp"

namespace quavora::app {

class AppHandle;

// A new state {state, message, startedAt, updatedAt[, performance][, runId]}; not published.
// `startedAt` carries over: idle clears it, running keeps a set one (else now), others keep
// whatever the published state holds.
nlohmann::ordered_json set_engine_state(NativeEngineState& state, std::string_view name, std::string_view message,
                      std::optional<nlohmann::ordered_json> performance = std::nullopt);

// Restores or switches the default microphone, stores the value, updates the smoothed latency and
// the local-API broadcast, then emits "voiceTransformStatus". Each lock is held alone.
void publish_engine_state(AppHandle& app, NativeEngineState& state, nlohmann::ordered_json value);

// The local API's status object {state, message, startedAt, updatedAt, latencyMs}.
nlohmann::ordered_json engine_state_json(const nlohmann::ordered_json& value, bool has_latency, double latency_ms);

// The published state's name ("idle", "starting", "running", ...); empty when it holds none.
std::string published_state_name(const NativeEngineState& state);

// The backend method voiceTransformGetStatus: the published state.
nlohmann::ordered_json voice_transform_status(const NativeEngineState& state);

// {ok: false, error: message, status} after publishing "error" with the message; a GPU device
// failure marks the engine for a restart.
nlohmann::ordered_json fail_run_start(AppHandle& app, NativeEngineState& state, std::string_view message);

// {ok: true, status: the published state}; publishes nothing.
nlohmann::ordered_json cancelled_start_reply(const NativeEngineState& state);

bool is_gpu_device_failure(std::string_view text);

// Readers of engine replies and published states.
// The member's text, or empty when absent or not a text.
std::string text_member(const nlohmann::ordered_json& object, std::string_view name);
// The member, or null when absent (or when `object` is not an object).
nlohmann::ordered_json member_or_null(const nlohmann::ordered_json& object, std::string_view name);
bool bool_member(const nlohmann::ordered_json& object, std::string_view name);

}  // namespace quavora::app
