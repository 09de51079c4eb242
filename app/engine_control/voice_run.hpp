#pragma once
// Starting, changing and stopping a voice-changer run: the backend methods voiceTransformStart,
// voiceTransformStop, voiceTransformSetMonitoring, voiceTransformSetAudioDevices,
// voiceTransformSetVoice and voiceTransformSetEffect, and the engine run start sequence behind
// them. A stop increments the run and monitor generations; a start that finds its token stale at
// one of its checkpoints gives way with the cancellation answer.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/native_engine_state.hpp"
#include "core/voice_requests.hpp"

namespace quavora::app {

class AppHandle;

using RunResult = std::expected<nlohmann::ordered_json, std::string>;

// The engine side of a start: checks, "starting", engine, reference, levels, effect, devices,
// /product/start, run options, "running", log line, status monitor. A failure is the sentence the
// caller publishes with fail_run_start; over a running run, which the engine then plays on, the
// caller publishes that run as running again.
RunResult start_engine_run(AppHandle& app, NativeEngineState& state, const RunOptions& options, std::uint64_t token);

// {id, preset} of an effect that holds a preset object, else {preset: null}.
nlohmann::ordered_json effect_request_body(const std::optional<RunEffect>& effect);

// The id of the first entry with channels in `direction` ("input" or "output") whose id, or else
// whose name, is `wanted`; `wanted` when none. `devices` is the engine's device list.
std::string match_engine_device(const nlohmann::ordered_json& devices, std::string_view wanted,
                                std::string_view direction);
// Whether the engine's device list holds both devices of the virtual microphone pair.
bool lists_virtual_pair(const nlohmann::ordered_json& devices);
std::optional<std::string> requested_monitor_device(bool enabled, const RunOptions& options);
std::optional<std::string> drop_same_device(const std::optional<std::string>& monitor, std::string_view output);
std::optional<nlohmann::ordered_json> latency_override_body(const std::optional<LatencyOverride>& override_value);
std::optional<std::string> latency_override_log_text(const std::optional<LatencyOverride>& override_value);
std::optional<std::string> test_input_log_text(const std::optional<std::string>& path);

// An effect voice's id with an effect that holds a preset.
bool is_effect_voice_request(std::string_view voice_id, const RunOptions& options);

// The staged custom-voice preview named by the options' refWav, canonical; or the sentence.
std::expected<std::string, std::string> stage_voice_preview(AppHandle& app, const RunOptions& options);
void apply_preview_options(RunOptions& options);

// The backend methods, on their payloads' records (voice_requests.hpp). A failure is a call
// failure (refused control); everything else is inside the answer.
RunResult start_voice_transform(AppHandle& app, NativeEngineState& state, StartRequest request);
RunResult stop_voice_transform(AppHandle& app, NativeEngineState& state);
RunResult set_voice_transform_monitoring(AppHandle& app, NativeEngineState& state, const MonitoringRequest& request);
RunResult set_voice_transform_audio_devices(AppHandle& app, NativeEngineState& state,
                                            const AudioDevicesRequest& request);
RunResult set_voice_transform_voice(AppHandle& app, NativeEngineState& state, const SetVoiceRequest& request);
RunResult set_voice_transform_effect(AppHandle& app, NativeEngineState& state, const SetEffectRequest& request);

bool is_custom_preview_active(const NativeEngineState& state);

}  // namespace quavora::app
