#include "engine_control/voice_run.hpp"

#include <chrono>
#include <filesystem>

#include "core/api_events.hpp"
#include "core/app_handle.hpp"
#include "core/core_commands.hpp"
#include "core/json_member.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/file_io.hpp"
#include "engine_control/reference.hpp"
#include "engine_control/status_monitor.hpp"
#include "engine_control/voice_state.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/platform/audio_pulse.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kPreviewVoiceId = "custom-voice-preview";
constexpr std::string_view kPreviewActiveText = "Stop the live voice test before changing audio devices.";
constexpr std::string_view kEngineNotRunningText = "Engine is not running.";
// The pages' own words when the output they chose is gone, which they show in the user's language.
constexpr std::string_view kOutputUnavailableText =
    "The selected output device is unavailable. Reconnect it or check the virtual microphone in Settings, then try "
    "again.";
constexpr std::uintmax_t kPreviewMaxBytes = 4 * 1024 * 1024;

bool cancelled(const NativeEngineState& state, std::uint64_t token) { return state.run_generation.load() != token; }

// The failed request's sentence, or null.
Json engine_error(const EngineResult& result) { return result ? Json(nullptr) : Json(result.error()); }

struct QualityMode {
  const char* label;
  const char* sentence;
  const char* suffix;
};

QualityMode quality_mode_of(const std::optional<std::string>& mode) {
  if (!mode) return {"Adaptive", "Voice changer is running. Performance adjusts automatically.", ", and LavaSR"};
  const std::string& text = *mode;
  if (text == "low-latency") return {"Low Latency", "Voice changer is running in Low Latency mode.", ", and LavaSR bypassed"};
  if (text == "high-quality") return {"High Quality", "Voice changer is running in High Quality mode.", ", and LavaSR"};
  if (text == "adaptive") return {"Adaptive", "Voice changer is running. Performance adjusts automatically.", ", and LavaSR"};
  return {"Adaptive", "Voice changer is running in Low Latency mode.", ", and LavaSR"};
}

bool is_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A run that a start or a device change goes over: the engine hands its pipeline over to the
// next one, and plays it on when the next one does not start.
struct LastRun {
  Json published;
  std::optional<std::string> run_id;
};

std::optional<LastRun> running_run(const NativeEngineState& state) {
  if (published_state_name(state) != "running") return std::nullopt;
  return LastRun{state.published_state.copy(), state.current_run_id.copy()};
}

// The answer to a switch that failed over `last`, which the engine plays on: published as running
// again (its status monitor never stopped watching it), with why the switch failed.
Json keep_last_run(AppHandle& app, NativeEngineState& state, const LastRun& last, std::string_view message) {
  state.current_run_id.replace(last.run_id);
  const Json* performance = json_find(last.published, "performance");
  Json running = set_engine_state(state, "running", text_member(last.published, "message"),
                                  performance != nullptr ? std::optional(*performance) : std::nullopt);
  publish_engine_state(app, state, running);
  return Json{{"ok", false}, {"error", std::string(message)}, {"status", std::move(running)}};
}

}  // namespace

Json effect_request_body(const std::optional<RunEffect>& effect) {
  if (effect && effect->preset) {
    return Json{{"id", effect->id ? Json(*effect->id) : Json(nullptr)}, {"preset", Json(*effect->preset)}};
  }
  return Json{{"preset", nullptr}};
}

namespace {

// The first entry with channels in `direction` whose id, or else whose name, is `wanted`.
const Json* find_engine_device(const Json& devices, std::string_view wanted, std::string_view direction) {
  if (!devices.is_array()) return nullptr;
  const char* channels = direction == "input" ? "maxInputChannels" : "maxOutputChannels";
  const auto qualifies = [&](const Json& entry) {
    if (!entry.is_object()) return false;
    const Json count = member_or_null(entry, channels);
    return (count.is_number_unsigned() && count.get<std::uint64_t>() > 0) ||
           (count.is_number_integer() && count.get<std::int64_t>() > 0);
  };
  for (const char* key : {"id", "name"}) {
    for (const Json& entry : devices) {
      if (qualifies(entry) && member_or_null(entry, key) == wanted) return &entry;
    }
  }
  return nullptr;
}

}  // namespace

std::string match_engine_device(const Json& devices, std::string_view wanted, std::string_view direction) {
  const Json* taken = find_engine_device(devices, wanted, direction);
  if (taken == nullptr) return std::string(wanted);
  const Json id = member_or_null(*taken, "id");
  return id.is_string() ? id.get<std::string>() : std::string(wanted);
}

bool lists_virtual_pair(const Json& devices) {
  return find_engine_device(devices, audio::kVirtualOutputName, "output") != nullptr &&
         find_engine_device(devices, audio::kVirtualMicName, "input") != nullptr;
}

std::optional<std::string> requested_monitor_device(bool enabled, const RunOptions& options) {
  return enabled ? options.monitor_device : std::nullopt;
}

std::optional<std::string> drop_same_device(const std::optional<std::string>& monitor, std::string_view output) {
  if (monitor && trim_space(*monitor) == trim_space(output)) return std::nullopt;
  return monitor;
}

std::optional<Json> latency_override_body(const std::optional<LatencyOverride>& override_value) {
  if (!override_value) return std::nullopt;
  return Json{{"current_ms", Json(override_value->current_ms)},
              {"future_ms", Json(override_value->future_ms)},
              {"smooth_ms", Json(override_value->smooth_ms)},
              {"margin_ms", Json(override_value->margin_ms)}};
}

std::optional<std::string> latency_override_log_text(const std::optional<LatencyOverride>& override_value) {
  if (!override_value) return std::nullopt;
  return " Latency override: " + override_value->current_ms.dump() + " ms chunk, " + override_value->future_ms.dump() +
         " ms lookahead, " + override_value->smooth_ms.dump() + " ms crossfade, " + override_value->margin_ms.dump() +
         " ms output margin.";
}

std::optional<std::string> test_input_log_text(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return " Test input: looping " + utf8_lossy(fs::path(*path).filename().native()) + " instead of the microphone.";
}

RunResult start_engine_run(AppHandle& app, NativeEngineState& state, const RunOptions& options, std::uint64_t token) {
  const std::string input = trim_space(options.input_device);
  const std::string output = trim_space(options.output_device);
  const std::string ref_wav = trim_space(options.ref_wav);
  if (input.empty() || output.empty()) {
    return std::unexpected(std::string("Select a microphone and an output device first."));
  }
  const bool effects_only = options.effects_only;
  if (!effects_only && (ref_wav.empty() || !is_regular_file(ref_wav))) {
    return std::unexpected(std::string("Voice sample is missing. Download the voice and try again."));
  }
  if (cancelled(state, token)) return cancelled_start_reply(state);

  publish_engine_state(app, state,
                       set_engine_state(state, "starting",
                                        effects_only ? "Starting the effect..."
                                                     : "Preparing Quavora-VC and the selected voice..."));
  const auto endpoint = ensure_engine_started(app, state);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (cancelled(state, token)) return cancelled_start_reply(state);

  Json reference_id = nullptr;
  if (!effects_only) {
    auto prepared = configure_reference(state, *endpoint, ref_wav, options.ref_sha256);
    if (!prepared) return std::unexpected(prepared.error());
    reference_id = *prepared;
  }
  push_levels_to_engine(state, *endpoint);
  if (auto effect = engine_request(*endpoint, "/product/effect", "POST",
                                   effect_request_body(options.effect), std::nullopt, {},
                                   state.limits);
      !effect) {
    return std::unexpected(effect.error());
  }
  if (cancelled(state, token)) return cancelled_start_reply(state);

  auto listing = engine_request(*endpoint, "/devices?refresh=1", "GET", std::nullopt, std::nullopt, {}, state.limits);
  if (!listing) return std::unexpected(listing.error());
  Json devices = member_or_null(*listing, "devices");
  // Played to the virtual output, the run reaches other programs only through "Quavora Mic": a
  // half of the pair that is missing is made again first.
  if ((output == audio::kVirtualOutputName || output == audio::kVirtualOutputUid) && !lists_virtual_pair(devices)) {
    if (!ensure_virtual_pair(state.audio_host)) return std::unexpected(std::string(kOutputUnavailableText));
    listing = engine_request(*endpoint, "/devices?refresh=1", "GET", std::nullopt, std::nullopt, {}, state.limits);
    if (!listing) return std::unexpected(listing.error());
    devices = member_or_null(*listing, "devices");
  }
  const std::string output_id = match_engine_device(devices, output, "output");
  std::optional<std::string> monitor = requested_monitor_device(options.monitor_enabled, options);
  if (monitor && !trim_space(*monitor).empty()) monitor = match_engine_device(devices, *monitor, "output");
  monitor = drop_same_device(monitor, output_id);
  const std::string input_id = match_engine_device(devices, input, "input");

  const std::optional<Json> override_body = latency_override_body(options.latency_override);
  // A blank test input is none; the engine gets the path as given, the log its trimmed name.
  std::optional<std::string> test_input = options.test_input ? std::optional(trim_space(*options.test_input)) : std::nullopt;
  if (test_input && test_input->empty()) test_input.reset();
  const Json start_body{{"input_device", input_id},
                        {"output_device", output_id},
                        {"quality_mode", options.quality_mode.value_or("adaptive")},
                        {"monitor_device", monitor ? Json(*monitor) : Json(nullptr)},
                        {"reference_id", reference_id},
                        {"latency_override", override_body ? *override_body : Json(nullptr)},
                        {"test_input", test_input ? Json(*options.test_input) : Json(nullptr)}};
  const auto started = engine_request(*endpoint, "/product/start", "POST", start_body, std::nullopt, {}, state.limits);
  if (!started) return std::unexpected(started.error());
  if (text_member(*started, "state") != "running") {
    const Json error = member_or_null(*started, "error");
    return std::unexpected(error.is_string() ? error.get<std::string>()
                                             : std::string("Quavora Engine did not start its audio stream."));
  }
  if (cancelled(state, token)) {
    (void)engine_request(*endpoint, "/product/stop", "POST", Json::object(), std::nullopt, {}, state.limits);
    return cancelled_start_reply(state);
  }

  state.run_options.replace(options);
  const QualityMode mode = quality_mode_of(options.quality_mode);
  Json running = set_engine_state(state, "running", mode.sentence);
  publish_engine_state(app, state, running);
  emit_voice_transform_log(app, "info",
                           std::string("Quavora-VC started in ") + mode.label +
                               " mode with EMA, 6 s clean reference selection, conservative silence gate, speech "
                               "leveler, crossfaded chunk boundaries" +
                               mode.suffix + "." + latency_override_log_text(options.latency_override).value_or("") +
                               test_input_log_text(test_input).value_or(""));
  spawn_status_monitor(app, state);
  return Json{{"ok", true}, {"status", std::move(running)}};
}

bool is_effect_voice_request(std::string_view voice_id, const RunOptions& options) {
  return voice_id.size() > 2 && voice_id.starts_with("fx_") && options.effect && options.effect->preset;
}

std::expected<std::string, std::string> stage_voice_preview(AppHandle& app, const RunOptions& options) {
  const auto cache = preview_cache_dir(app.paths());
  if (!cache) return std::unexpected("Could not resolve the preview cache: " + cache.error());
  std::error_code error;
  const fs::path folder = fs::canonical(*cache, error);
  if (error) return std::unexpected(std::string("The voice preview is no longer available."));
  const fs::path file = fs::canonical(options.ref_wav, error);
  if (error) return std::unexpected(std::string("The voice preview is no longer available."));
  if (file.parent_path() != folder || file.extension() != ".wav") {
    return std::unexpected(std::string("The voice preview path is invalid."));
  }
  const auto status = fs::status(file, error);
  if (error) return std::unexpected(error.message());
  const auto size = fs::is_regular_file(status) ? fs::file_size(file, error) : 0;
  if (error || size < 1 || size > kPreviewMaxBytes) return std::unexpected(std::string("The voice preview is invalid."));
  return file.string();
}

void apply_preview_options(RunOptions& options) {
  options.output_device = options.monitor_device.value_or("");
  options.monitor_enabled = false;
  options.custom_preview = true;
}

RunResult start_voice_transform(AppHandle& app, NativeEngineState& state, StartRequest request) {
  const std::uint64_t token = state.run_generation.load();
  RunOptions& options = request.options;
  // A start while a run goes on starts over it: the engine hands its pipeline over to the next one
  // without a gap, and the default microphone stays (no "idle" between). Should the next one fail,
  // the last one goes on.
  const std::optional<LastRun> last = running_run(state);
  const auto fail = [&](std::string_view message) {
    return last ? keep_last_run(app, state, *last, message) : fail_run_start(app, state, message);
  };
  state.current_run_id.replace(new_uuid_v4());

  const std::string voice_id = options.voice_id;
  const bool preview = options.custom_preview;
  if (preview != (voice_id == kPreviewVoiceId)) return fail("Invalid voice preview authorization.");
  if (voice_id.empty()) return fail("A voice must be selected before starting.");
  if (request.id_token && !request.id_token->empty()) state.id_token.replace(*request.id_token);

  if (is_effect_voice_request(voice_id, options)) {
    options.ref_wav.clear();
    options.ref_sha256.reset();
    options.effects_only = true;
  } else if (preview) {
    auto staged = stage_voice_preview(app, options);
    if (!staged) {
      state.current_run_id.replace(std::nullopt);
      if (cancelled(state, token)) return cancelled_start_reply(state);
      return fail(staged.error());
    }
    options.ref_wav = std::move(*staged);
    options.ref_sha256.reset();
    apply_preview_options(options);
  }

  auto outcome = start_engine_run(app, state, options, token);
  if (cancelled(state, token)) return cancelled_start_reply(state);
  if (!outcome) {
    if (outcome.error() == kSampleIntegrityText) discard_voice_model(app.paths(), voice_id);
    state.current_run_id.replace(std::nullopt);
    return fail(outcome.error());
  }
  return outcome;
}

RunResult stop_voice_transform(AppHandle& app, NativeEngineState& state) {
  end_status_monitor(state);
  state.run_generation.fetch_add(1);
  publish_engine_state(app, state, set_engine_state(state, "stopping", "Stopping voice changer..."));
  Json error = nullptr;
  if (const auto endpoint = state.engine_endpoint.copy()) {
    error = engine_error(engine_request(*endpoint, "/product/stop", "POST", Json::object(), std::nullopt, {}, state.limits));
  }
  state.current_run_id.replace(std::nullopt);
  Json idle = set_engine_state(state, "idle", "Voice changer is stopped.");
  publish_engine_state(app, state, idle);
  return Json{{"ok", error.is_null()}, {"status", std::move(idle)}, {"error", std::move(error)}};
}

bool is_custom_preview_active(const NativeEngineState& state) {
  const auto options = state.run_options.copy();
  if (!options || !options->custom_preview) return false;
  const std::string name = published_state_name(state);
  return name == "starting" || name == "running" || name == "stopping";
}

namespace {

// A monitoring change: the monitor device the run keeps, and the engine's refusal (null when none).
struct MonitoringChange {
  std::optional<std::string> device;
  Json error;
};

std::expected<MonitoringChange, std::string> change_monitoring(NativeEngineState& state,
                                                               const MonitoringRequest& request) {
  if (is_custom_preview_active(state)) return std::unexpected(std::string(kPreviewActiveText));
  const bool enabled = request.enabled;
  std::optional<std::string> device;
  if (enabled && request.monitor_device && !trim_space(*request.monitor_device).empty()) device = request.monitor_device;
  std::optional<std::string> to_send = device;
  state.run_options.with([&](std::optional<RunOptions>& options) {
    if (!options) return;
    options->monitor_enabled = enabled;
    options->monitor_device = device;
    to_send = drop_same_device(device, options->output_device);
  });
  Json error = nullptr;
  if (published_state_name(state) == "running") {
    const auto endpoint = state.engine_endpoint.copy();
    if (!endpoint) return std::unexpected(std::string(kEngineNotRunningText));
    error = engine_error(engine_request(*endpoint, "/product/monitor", "POST",
                                        Json{{"monitor_device", to_send ? Json(*to_send) : Json(nullptr)}},
                                        std::nullopt, {}, state.limits));
  }
  return MonitoringChange{std::move(device), std::move(error)};
}

}  // namespace

RunResult set_voice_transform_monitoring(AppHandle&, NativeEngineState& state, const MonitoringRequest& request) {
  auto change = change_monitoring(state, request);
  if (!change) return std::unexpected(std::move(change.error()));
  return Json{{"ok", change->error.is_null()},
              {"status", state.published_state.copy()},
              {"enabled", request.enabled},
              {"monitorDevice", change->device ? Json(*change->device) : Json(nullptr)},
              {"error", std::move(change->error)}};
}

RunResult set_voice_transform_audio_devices(AppHandle& app, NativeEngineState& state,
                                            const AudioDevicesRequest& request) {
  if (is_custom_preview_active(state)) return std::unexpected(std::string(kPreviewActiveText));
  const std::optional<LastRun> last = running_run(state);
  const std::optional<RunOptions> last_options = state.run_options.copy();
  // The options a restart runs with, when the request changes the input, output or quality.
  const std::optional<RunOptions> restart_options = state.run_options.with([&](std::optional<RunOptions>& options) -> std::optional<RunOptions> {
    if (!options) return RunOptions{};
    const bool change = request.input_device.value_or("") != options->input_device ||
                        request.output_device.value_or("") != options->output_device ||
                        request.quality_mode.value_or(std::nullopt) != options->quality_mode;
    if (request.input_device) options->input_device = *request.input_device;
    if (request.output_device) options->output_device = *request.output_device;
    if (request.quality_mode) options->quality_mode = *request.quality_mode;
    if (request.monitor_enabled) options->monitor_enabled = *request.monitor_enabled;
    if (request.monitor_device) options->monitor_device = *request.monitor_device;
    return change ? options : std::nullopt;
  });
  const bool change = restart_options.has_value();
  const std::uint64_t token = state.run_generation.load();
  const std::optional<std::string> monitor_device = request.monitor_device.value_or(std::nullopt);
  bool ok = true;
  Json error = nullptr;
  if (last && !change) {
    auto change = change_monitoring(
        state, MonitoringRequest{.enabled = request.monitor_enabled.value_or(false), .monitor_device = monitor_device});
    if (!change) return std::unexpected(std::move(change.error()));
    ok = change->error.is_null();
    error = std::move(change->error);
  } else if (last) {
    // Started over the running pipeline, which the engine hands over without a gap, or plays on
    // when the next one does not start: then the run keeps its options.
    const auto restarted = start_engine_run(app, state, *restart_options, token);
    if (!restarted) {
      state.run_options.replace(last_options);
      (void)keep_last_run(app, state, *last, restarted.error());
      ok = false;
      error = restarted.error();
    }
  }
  return Json{{"ok", ok},
              {"status", state.published_state.copy()},
              {"inputDevice", request.input_device.value_or("")},
              {"outputDevice", request.output_device.value_or("")},
              {"monitorEnabled", request.monitor_enabled.value_or(false)},
              {"monitorDevice", monitor_device ? Json(*monitor_device) : Json(nullptr)},
              {"requiresRestart", change && !ok},
              {"error", std::move(error)}};
}

RunResult set_voice_transform_voice(AppHandle& app, NativeEngineState& state, const SetVoiceRequest& request) {
  if (request.id_token && !request.id_token->empty()) state.id_token.replace(*request.id_token);
  const auto endpoint = ensure_engine_started(app, state);
  if (!endpoint) return std::unexpected(endpoint.error());
  const std::string& ref_wav = request.ref_wav;
  if (ref_wav.empty()) return std::unexpected(std::string("Voice sample is missing. Download the voice and try again."));
  const auto bytes = read_sample(ref_wav);
  if (!bytes) return std::unexpected(bytes.error());
  Sha256 digest;
  digest.update(*bytes);
  const std::string identifier = digest.hex();
  const auto matched = reference_id_matches(upload_reference(state, *endpoint, ref_wav, *bytes, identifier), identifier);
  const bool ok = matched && *matched;
  if (ok) {
    state.prepared_reference_id.replace(identifier);
    state.run_options.with([&](std::optional<RunOptions>& options) {
      if (!options) return;
      options->ref_wav = ref_wav;
      options->ref_sha256 = identifier;
    });
  }
  return Json{{"ok", ok},
              {"status", state.published_state.copy()},
              {"refWav", ok ? ref_wav : std::string()},
              {"error", matched ? Json(nullptr) : Json(matched.error())}};
}

RunResult set_voice_transform_effect(AppHandle&, NativeEngineState& state, const SetEffectRequest& request) {
  const bool running = published_state_name(state) == "running";
  state.run_options.with([&](std::optional<RunOptions>& options) {
    if (options) options->effect = request.effect;
  });
  Json error = nullptr;
  if (running) {
    const auto endpoint = state.engine_endpoint.copy();
    if (!endpoint) return std::unexpected(std::string(kEngineNotRunningText));
    error = engine_error(engine_request(*endpoint, "/product/effect", "POST", effect_request_body(request.effect),
                                        std::nullopt, {}, state.limits));
  }
  return Json{{"ok", error.is_null()}, {"status", state.published_state.copy()}, {"error", std::move(error)}};
}

}  // namespace quavora::app
