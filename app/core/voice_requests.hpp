#pragma once
// The voice changer's requests as records. Each payload is read once where it arrives (a backend
// method's payload, or the stored voice configuration the local API starts from); the run, its
// controls and the engine requests below take the records.
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace quavora::app {

// The effect a run plays; the engine receives its id and preset.
struct RunEffect {
  std::optional<std::string> id;
  std::optional<nlohmann::json> preset;  // an object; none when the entry holds no preset object
};

// Chunk, lookahead, crossfade and output margin in milliseconds, each passed to the engine as it
// came (null when absent).
struct LatencyOverride {
  nlohmann::json current_ms;
  nlohmann::json future_ms;
  nlohmann::json smooth_ms;
  nlohmann::json margin_ms;
};

// What a run starts with. A member that is absent or not of its type is empty (false for the
// flags). A start stores them once its run is running; the controls patch them.
struct RunOptions {
  std::string voice_id;
  std::string input_device;   // by engine id or name, as given
  std::string output_device;  // by engine id or name, as given
  std::optional<std::string> quality_mode;
  bool monitor_enabled = false;
  std::optional<std::string> monitor_device;
  std::string ref_wav;  // the target voice's sample
  std::optional<std::string> ref_sha256;
  bool effects_only = false;
  std::optional<RunEffect> effect;  // present when the request's effect is an object
  std::optional<LatencyOverride> latency_override;
  std::optional<std::string> test_input;
  bool custom_preview = false;
};

// voiceTransformStart: `voiceId` (a text) is required; `idToken` and `customPreview` must be of
// their types when present.
struct StartRequest {
  std::optional<std::string> id_token;
  RunOptions options;
};

// voiceTransformSetVoice.
struct SetVoiceRequest {
  std::string voice_id;
  std::string ref_wav;
  std::optional<std::string> id_token;
};

// voiceTransformSetMonitoring.
struct MonitoringRequest {
  bool enabled = false;
  std::optional<std::string> monitor_device;
};

// voiceTransformSetAudioDevices: a member is present when the payload holds it, and then replaces
// the run's (a device that is not a text reads as empty; a quality mode or monitor device that is
// not a text as none).
struct AudioDevicesRequest {
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;
  std::optional<std::optional<std::string>> quality_mode;
  std::optional<bool> monitor_enabled;
  std::optional<std::optional<std::string>> monitor_device;
};

// voiceTransformSetEffect: the effect when the payload's is an object.
struct SetEffectRequest {
  std::optional<RunEffect> effect;
};

// voiceTransformPrewarm: the sample to prepare, when a non-blank text.
struct PrewarmRequest {
  std::optional<std::string> ref_wav;
};

// The payload readers. The three that can fail answer the reader's message, as in
// "missing field `voiceId`" or "voiceId: invalid type: number, expected a string"; the others
// read what fits and skip the rest.
std::expected<StartRequest, std::string> read_start_request(const nlohmann::json& payload);
std::expected<SetVoiceRequest, std::string> read_set_voice_request(const nlohmann::json& payload);
MonitoringRequest read_monitoring_request(const nlohmann::json& payload);
AudioDevicesRequest read_audio_devices_request(const nlohmann::json& payload);
SetEffectRequest read_set_effect_request(const nlohmann::json& payload);
PrewarmRequest read_prewarm_request(const nlohmann::json& payload);

// The run options a stored voice configuration (or a start payload) holds.
RunOptions read_run_options(const nlohmann::json& value);
// The effect of an effect entry {id, preset, ...}; none when `value` is not an object.
std::optional<RunEffect> read_run_effect(const nlohmann::json& value);

}  // namespace quavora::app
