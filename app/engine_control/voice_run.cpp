#include "engine_control/voice_run.hpp"

#include <chrono>
#include <filesystem>

#include "core/api_events.hpp"
#include "core/app_handle.hpp"
#include "core/core_commands.hpp"
#include "core/uuid.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/file_io.hpp"
#include "engine_control/reference.hpp"
#include "engine_control/status_monitor.hpp"
#include "engine_control/voice_state.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kPreviewVoiceId = "custom-voice-preview";
constexpr std::string_view kPreviewActiveText = "Stop the live voice test before changing audio devices.";
constexpr std::string_view kEngineNotRunningText = "Engine is not running.";
constexpr std::uintmax_t kPreviewMaxBytes = 4 * 1024 * 1024;

bool cancelled(const NativeEngineState& state, std::uint64_t token) { return state.run_generation.load() != token; }

const char* json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "number";
  }
}

// The payload as a record of `record` with a required text member `required`; the reader's
// message when it is not.
std::expected<Json, std::string> read_record(const nlohmann::json& payload, std::string_view record,
                                             const char* required, std::initializer_list<std::pair<const char*, bool>> typed) {
  if (!payload.is_object()) {
    return std::unexpected("invalid type: " + std::string(json_kind(payload)) + ", expected struct " + std::string(record));
  }
  if (!payload.contains(required)) return std::unexpected("missing field `" + std::string(required) + "`");
  for (const auto& [name, is_text] : typed) {
    const auto it = payload.find(name);
    if (it == payload.end() || (it->is_null() && name != std::string_view(required))) continue;
    const bool fits = is_text ? it->is_string() : it->is_boolean();
    if (!fits) {
      return std::unexpected(std::string(name) + ": invalid type: " + json_kind(*it) + ", expected " +
                             (is_text ? "a string" : "a boolean"));
    }
  }
  return Json(payload);
}

// The failed request's sentence, or null.
Json engine_error(const EngineResult& result) { return result ? Json(nullptr) : Json(result.error()); }

struct QualityMode {
  const char* label;
  const char* sentence;
  const char* suffix;
};

QualityMode quality_mode_of(const Json& mode) {
  if (!mode.is_string()) return {"Adaptive", "Voice changer is running. Performance adjusts automatically.", ", and LavaSR"};
  const auto& text = mode.get_ref<const std::string&>();
  if (text == "low-latency") return {"Low Latency", "Voice changer is running in Low Latency mode.", ", and LavaSR bypassed"};
  if (text == "high-quality") return {"High Quality", "Voice changer is running in High Quality mode.", ", and LavaSR"};
  if (text == "adaptive") return {"Adaptive", "Voice changer is running. Performance adjusts automatically.", ", and LavaSR"};
  return {"Adaptive", "Voice changer is running in Low Latency mode.", ", and LavaSR"};
}

std::optional<std::string> trimmed_text(const Json& options, std::string_view name) {
  const Json value = member_or_null(options, name);
  if (!value.is_string()) return std::nullopt;
  return trim_space(value.get<std::string>());
}

bool is_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

Json effect_request_body(const Json& effect) {
  if (effect.is_object() && member_or_null(effect, "preset").is_object()) {
    return Json{{"id", member_or_null(effect, "id")}, {"preset", effect["preset"]}};
  }
  return Json{{"preset", nullptr}};
}

std::string match_engine_device(const Json& devices, std::string_view wanted, std::string_view direction) {
  if (!devices.is_array()) return std::string(wanted);
  const char* channels = direction == "input" ? "maxInputChannels" : "maxOutputChannels";
  const auto qualifies = [&](const Json& entry) {
    if (!entry.is_object()) return false;
    const Json count = member_or_null(entry, channels);
    return (count.is_number_unsigned() && count.get<std::uint64_t>() > 0) ||
           (count.is_number_integer() && count.get<std::int64_t>() > 0);
  };
  const Json* taken = nullptr;
  for (const char* key : {"id", "name"}) {
    for (const Json& entry : devices) {
      if (qualifies(entry) && member_or_null(entry, key) == wanted) {
        taken = &entry;
        break;
      }
    }
    if (taken != nullptr) break;
  }
  if (taken == nullptr) return std::string(wanted);
  const Json id = member_or_null(*taken, "id");
  return id.is_string() ? id.get<std::string>() : std::string(wanted);
}

std::optional<std::string> requested_monitor_device(bool enabled, const Json& options) {
  if (!enabled) return std::nullopt;
  const Json device = member_or_null(options, "monitorDevice");
  return device.is_string() ? std::optional(device.get<std::string>()) : std::nullopt;
}

std::optional<std::string> drop_same_device(const std::optional<std::string>& monitor, std::string_view output) {
  if (monitor && trim_space(*monitor) == trim_space(output)) return std::nullopt;
  return monitor;
}

std::optional<Json> latency_override_body(const Json& override_value) {
  if (!override_value.is_object()) return std::nullopt;
  return Json{{"current_ms", member_or_null(override_value, "currentMs")},
              {"future_ms", member_or_null(override_value, "futureMs")},
              {"smooth_ms", member_or_null(override_value, "smoothMs")},
              {"margin_ms", member_or_null(override_value, "marginMs")}};
}

std::optional<std::string> latency_override_log_text(const std::optional<Json>& body) {
  if (!body) return std::nullopt;
  const auto part = [&](const char* key) { return member_or_null(*body, key).dump(); };
  return " Latency override: " + part("current_ms") + " ms chunk, " + part("future_ms") + " ms lookahead, " +
         part("smooth_ms") + " ms crossfade, " + part("margin_ms") + " ms output margin.";
}

std::optional<std::string> test_input_log_text(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return " Test input: looping " + utf8_lossy(fs::path(*path).filename().native()) + " instead of the microphone.";
}

RunResult start_engine_run(AppHandle& app, NativeEngineState& state, const Json& options, std::uint64_t token) {
  const std::string input = trimmed_text(options, "inputDevice").value_or("");
  const std::string output = trimmed_text(options, "outputDevice").value_or("");
  const std::string ref_wav = trimmed_text(options, "refWav").value_or("");
  const Json ref_sha = member_or_null(options, "refSha256");
  const std::optional<std::string> expected_checksum =
      ref_sha.is_string() ? std::optional(ref_sha.get<std::string>()) : std::nullopt;
  if (input.empty() || output.empty()) {
    return std::unexpected(std::string("Select a microphone and an output device first."));
  }
  const bool effects_only = bool_member(options, "effectsOnly");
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
    auto prepared = configure_reference(state, *endpoint, ref_wav, expected_checksum);
    if (!prepared) return std::unexpected(prepared.error());
    reference_id = *prepared;
  }
  push_levels_to_engine(state, *endpoint);
  if (auto effect = engine_request(*endpoint, "/product/effect", "POST",
                                   effect_request_body(member_or_null(options, "effect")), std::nullopt, {},
                                   state.limits);
      !effect) {
    return std::unexpected(effect.error());
  }
  if (cancelled(state, token)) return cancelled_start_reply(state);

  const auto listing = engine_request(*endpoint, "/devices?refresh=1", "GET", std::nullopt, std::nullopt, {}, state.limits);
  if (!listing) return std::unexpected(listing.error());
  const Json devices = member_or_null(*listing, "devices");
  const std::string output_id = match_engine_device(devices, output, "output");
  std::optional<std::string> monitor = requested_monitor_device(bool_member(options, "monitorEnabled"), options);
  if (monitor && !trim_space(*monitor).empty()) monitor = match_engine_device(devices, *monitor, "output");
  monitor = drop_same_device(monitor, output_id);
  const std::string input_id = match_engine_device(devices, input, "input");

  const std::optional<Json> override_body = latency_override_body(member_or_null(options, "latencyOverride"));
  std::optional<std::string> test_input = trimmed_text(options, "testInput");
  if (test_input && test_input->empty()) test_input.reset();
  const Json mode_value = member_or_null(options, "qualityMode");
  const Json start_body{{"input_device", input_id},
                        {"output_device", output_id},
                        {"quality_mode", mode_value.is_string() ? mode_value : Json("adaptive")},
                        {"monitor_device", monitor ? Json(*monitor) : Json(nullptr)},
                        {"reference_id", reference_id},
                        {"latency_override", override_body ? *override_body : Json(nullptr)},
                        {"test_input", test_input ? Json(member_or_null(options, "testInput")) : Json(nullptr)}};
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
  const QualityMode mode = quality_mode_of(mode_value);
  Json running = set_engine_state(state, "running", mode.sentence);
  publish_engine_state(app, state, running);
  emit_voice_transform_log(app, "info",
                           std::string("Quavora-VC started in ") + mode.label +
                               " mode with EMA, 6 s clean reference selection, conservative silence gate, speech "
                               "leveler, crossfaded chunk boundaries" +
                               mode.suffix + "." + latency_override_log_text(override_body).value_or("") +
                               test_input_log_text(test_input).value_or(""));
  spawn_status_monitor(app, state);
  return Json{{"ok", true}, {"status", std::move(running)}};
}

bool is_effect_voice(const Json& entry) {
  if (!entry.is_object()) return false;
  const std::string id = text_member(entry, "id");
  return id.size() > 2 && id.starts_with("fx_") && !voice_effect_preset(entry).is_null();
}

Json voice_effect_preset(const Json& entry) {
  const Json effect = member_or_null(entry, "effect");
  return effect.is_object() && member_or_null(effect, "preset").is_object() ? effect : Json(nullptr);
}

bool is_effect_voice_request(std::string_view voice_id, const Json& options) {
  return voice_id.size() > 2 && voice_id.starts_with("fx_") && !voice_effect_preset(options).is_null();
}

std::expected<std::string, std::string> stage_voice_preview(AppHandle& app, const Json& options) {
  const auto cache = preview_cache_dir(app.paths());
  if (!cache) return std::unexpected("Could not resolve the preview cache: " + cache.error());
  std::error_code error;
  const fs::path folder = fs::canonical(*cache, error);
  if (error) return std::unexpected(std::string("The voice preview is no longer available."));
  const fs::path file = fs::canonical(text_member(options, "refWav"), error);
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

void apply_preview_options(Json& options) {
  options["outputDevice"] = member_or_null(options, "monitorDevice");
  options["monitorEnabled"] = false;
  options["customPreview"] = true;
}

RunResult start_voice_transform(AppHandle& app, NativeEngineState& state, const nlohmann::json& payload) {
  const std::uint64_t token = state.run_generation.load();
  auto request = read_record(payload, "StartRequest", "voiceId",
                             {{"voiceId", true}, {"idToken", true}, {"customPreview", false}});
  if (!request) return std::unexpected(request.error());
  Json options = std::move(*request);
  state.current_run_id.replace(new_uuid_v4());

  const std::string voice_id = text_member(options, "voiceId");
  const bool preview = bool_member(options, "customPreview");
  if (preview != (voice_id == kPreviewVoiceId)) return fail_run_start(app, state, "Invalid voice preview authorization.");
  if (voice_id.empty()) return fail_run_start(app, state, "A voice must be selected before starting.");
  if (const std::string token_text = text_member(options, "idToken"); !token_text.empty()) {
    state.id_token.replace(token_text);
  }

  if (is_effect_voice_request(voice_id, options)) {
    options["refWav"] = "";
    options["refSha256"] = nullptr;
    options["effectsOnly"] = true;
  } else if (preview) {
    auto staged = stage_voice_preview(app, options);
    if (!staged) {
      state.current_run_id.replace(std::nullopt);
      if (cancelled(state, token)) return cancelled_start_reply(state);
      return fail_run_start(app, state, staged.error());
    }
    options["refWav"] = *staged;
    options["refSha256"] = nullptr;
    apply_preview_options(options);
  }

  auto outcome = start_engine_run(app, state, options, token);
  if (cancelled(state, token)) return cancelled_start_reply(state);
  if (!outcome) {
    if (outcome.error() == kSampleIntegrityText) discard_voice_model(app.paths(), voice_id);
    state.current_run_id.replace(std::nullopt);
    return fail_run_start(app, state, outcome.error());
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
  if (!options || !bool_member(*options, "customPreview")) return false;
  const std::string name = text_member(state.published_state.copy(), "state");
  return name == "starting" || name == "running" || name == "stopping";
}

RunResult set_voice_transform_monitoring(AppHandle&, NativeEngineState& state, const nlohmann::json& payload) {
  if (is_custom_preview_active(state)) return std::unexpected(std::string(kPreviewActiveText));
  const Json request = payload.is_object() ? Json(payload) : Json::object();
  const bool enabled = bool_member(request, "enabled");
  std::optional<std::string> device;
  if (const Json given = member_or_null(request, "monitorDevice");
      enabled && given.is_string() && !trim_space(given.get<std::string>()).empty()) {
    device = given.get<std::string>();
  }
  std::optional<std::string> to_send = device;
  state.run_options.with([&](std::optional<Json>& options) {
    if (!options) return;
    (*options)["monitorEnabled"] = enabled;
    (*options)["monitorDevice"] = device ? Json(*device) : Json(nullptr);
    to_send = drop_same_device(device, text_member(*options, "outputDevice"));
  });
  Json error = nullptr;
  if (text_member(state.published_state.copy(), "state") == "running") {
    const auto endpoint = state.engine_endpoint.copy();
    if (!endpoint) return std::unexpected(std::string(kEngineNotRunningText));
    error = engine_error(engine_request(*endpoint, "/product/monitor", "POST",
                                        Json{{"monitor_device", to_send ? Json(*to_send) : Json(nullptr)}},
                                        std::nullopt, {}, state.limits));
  }
  return Json{{"ok", error.is_null()},
              {"status", state.published_state.copy()},
              {"enabled", enabled},
              {"monitorDevice", device ? Json(*device) : Json(nullptr)},
              {"error", std::move(error)}};
}

RunResult set_voice_transform_audio_devices(AppHandle& app, NativeEngineState& state, const nlohmann::json& payload) {
  if (is_custom_preview_active(state)) return std::unexpected(std::string(kPreviewActiveText));
  const Json request = payload.is_object() ? Json(payload) : Json::object();
  const bool running = text_member(state.published_state.copy(), "state") == "running";
  const auto find = [](const Json& object, const char* key) -> const Json* {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  const std::optional<Json> restart_options = state.run_options.with([&](std::optional<Json>& options) {
    bool change = !options.has_value();
    if (options) {
      for (const char* key : {"inputDevice", "outputDevice", "qualityMode"}) {
        if (json_values_differ(find(request, key), find(*options, key))) change = true;
      }
      for (const char* key : {"inputDevice", "outputDevice", "qualityMode", "monitorEnabled", "monitorDevice"}) {
        if (const Json* value = find(request, key)) (*options)[key] = *value;
      }
    }
    // The options the restart runs with, when it is one.
    return change ? std::optional(options.value_or(Json(nullptr))) : std::nullopt;
  });
  const bool change = restart_options.has_value();
  const std::uint64_t token = state.run_generation.load();
  bool ok = true;
  Json error = nullptr;
  if (running && !change) {
    nlohmann::json monitoring{{"enabled", bool_member(request, "monitorEnabled")},
                              {"monitorDevice", nlohmann::json(member_or_null(request, "monitorDevice"))}};
    auto answer = set_voice_transform_monitoring(app, state, monitoring);
    if (!answer) return answer;
    ok = (*answer)["ok"].get<bool>();
    error = (*answer)["error"];
  } else if (running) {
    end_status_monitor(state);
    if (const auto endpoint = state.engine_endpoint.copy()) {
      (void)engine_request(*endpoint, "/product/stop", "POST", Json::object(), std::nullopt, {}, state.limits);
    }
    const Json options = restart_options->is_null() ? Json::object() : *restart_options;
    const auto restarted = start_engine_run(app, state, options, token);
    if (!restarted) {
      state.current_run_id.replace(std::nullopt);
      (void)fail_run_start(app, state, restarted.error());
      ok = false;
      error = restarted.error();
    }
  }
  const auto text_or_empty = [&](const char* key) {
    const Json value = member_or_null(request, key);
    return request.contains(key) ? value : Json("");
  };
  return Json{{"ok", ok},
              {"status", state.published_state.copy()},
              {"inputDevice", text_or_empty("inputDevice")},
              {"outputDevice", text_or_empty("outputDevice")},
              {"monitorEnabled", bool_member(request, "monitorEnabled")},
              {"monitorDevice", member_or_null(request, "monitorDevice")},
              {"requiresRestart", change && !ok},
              {"error", std::move(error)}};
}

RunResult set_voice_transform_voice(AppHandle& app, NativeEngineState& state, const nlohmann::json& payload) {
  auto request = read_record(payload, "SetVoiceRequest", "voiceId", {{"voiceId", true}, {"refWav", true}, {"idToken", true}});
  if (!request) return std::unexpected(request.error());
  if (const std::string token = text_member(*request, "idToken"); !token.empty()) state.id_token.replace(token);
  const auto endpoint = ensure_engine_started(app, state);
  if (!endpoint) return std::unexpected(endpoint.error());
  const std::string ref_wav = text_member(*request, "refWav");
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
    state.run_options.with([&](std::optional<Json>& options) {
      if (!options) return;
      (*options)["refWav"] = ref_wav;
      (*options)["refSha256"] = identifier;
    });
  }
  return Json{{"ok", ok},
              {"status", state.published_state.copy()},
              {"refWav", ok ? ref_wav : std::string()},
              {"error", matched ? Json(nullptr) : Json(matched.error())}};
}

RunResult set_voice_transform_effect(AppHandle&, NativeEngineState& state, const nlohmann::json& payload) {
  const Json request = payload.is_object() ? Json(payload) : Json::object();
  const Json effect = member_or_null(request, "effect").is_object() ? request["effect"] : Json(nullptr);
  const bool running = text_member(state.published_state.copy(), "state") == "running";
  state.run_options.with([&](std::optional<Json>& options) {
    if (options) (*options)["effect"] = effect;
  });
  Json error = nullptr;
  if (running) {
    const auto endpoint = state.engine_endpoint.copy();
    if (!endpoint) return std::unexpected(std::string(kEngineNotRunningText));
    error = engine_error(
        engine_request(*endpoint, "/product/effect", "POST", effect_request_body(effect), std::nullopt, {}, state.limits));
  }
  return Json{{"ok", error.is_null()}, {"status", state.published_state.copy()}, {"error", std::move(error)}};
}

}  // namespace quavora::app
