#include <cmath>

#include "quavora/common/utf8.hpp"

#include "core/app_handle.hpp"
#include "core/backend_events.hpp"
#include "core/json_member.hpp"
#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "core/native_engine_state.hpp"
#include "desktop/settings_store.hpp"
#include "desktop/store_recovery.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/voice_state.hpp"
#include "services/local_api_connection.hpp"
#include "services/local_api_requests.hpp"
#include "services/voice_samples.hpp"

namespace quavora::app {
namespace {

constexpr std::string_view kVoiceConfigKey = "quavora-voice-config-v1";
constexpr std::string_view kSelectedVoiceKey = "quavora-selected-voice-id-v1";

bool is_true(const nlohmann::json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

nlohmann::json copy_or_null(const nlohmann::json* value) { return value ? *value : nlohmann::json(nullptr); }

std::optional<std::string> text_of(const nlohmann::json* value) {
  return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// A body that does not read is refused with the reader's text ({"ok": false, "error"} where
// `with_ok`); else the route runs on the record.
template <class Record, class Route>
RouteResult on_body(ApiConnection& c, const std::expected<Record, std::string>& body, bool with_ok, Route route) {
  if (!body) {
    write_json_response(c.socket, 400,
                        with_ok ? nlohmann::json{{"ok", false}, {"error", body.error()}}
                                : nlohmann::json{{"error", body.error()}});
    return {};
  }
  return route(c, *body);
}

// The effect of an effect voice: its entry's effect when that holds a preset object.
std::optional<RunEffect> voice_effect(const LibraryVoice& voice) {
  return voice.effect && voice.effect->preset ? voice.effect : std::nullopt;
}

bool is_effect_voice(const LibraryVoice& voice) {
  return voice.id && voice.id->starts_with("fx_") && voice_effect(voice).has_value();
}

template <class Operation, class... Request>
LocalApiEngine::Reply call_engine(const Operation& operation, AppHandle& app, const Request&... request) {
  if (!operation) return std::unexpected("The voice changer is not available.");
  return operation(app, request...);
}

// The engine reply with its `status`, when an object, replaced by the status view.
nlohmann::json status_reply_body(AppHandle& app, nlohmann::json reply) {
  if (const nlohmann::json* status = json_find(reply, "status"); status && status->is_object()) {
    reply["status"] = api_status_view(app, *status);
  }
  return reply;
}

int ok_status(const nlohmann::json& reply) { return is_true(json_find(reply, "ok")) ? 200 : 400; }

RouteResult write_store(AppHandle& app, std::string_view key, const std::string& text) {
  if (auto written = write_store_value(app.paths(), key, text); !written) return std::unexpected(written.error());
  return {};
}

// The stored voice configuration; an empty object when there is none.
std::expected<nlohmann::json, std::string> voice_config(AppHandle& app) {
  auto config = read_store_json(app, kVoiceConfigKey);
  if (!config) return config;
  return config->is_object() ? std::move(*config) : nlohmann::json::object();
}

// The stored voice configuration's run options with the voice; `ref_wav`, when given, is the
// sample a model voice runs on (the stored configuration never holds one).
std::expected<StartRequest, std::string> build_start_request(AppHandle& app, const std::string& id,
                                                            const LibraryVoice* voice,
                                                            const std::optional<std::string>& token,
                                                            const std::optional<std::string>& ref_wav) {
  auto config = voice_config(app);
  if (!config) return std::unexpected(std::move(config.error()));
  StartRequest request{.id_token = token, .options = read_run_options(*config)};
  if (ref_wav) request.options.ref_wav = *ref_wav;
  request.options.voice_id = id;
  if (voice) request.options.effect = voice_effect(*voice);
  return request;
}

const LibraryVoice* find_library_voice(const std::vector<LibraryVoice>& library, std::string_view id) {
  for (const auto& voice : library) {
    if (voice.id == id) return &voice;
  }
  return nullptr;
}

// The reference copy of the voice's stored sample when it matches the checksum.
std::optional<std::string> stored_voice_sample(AppHandle& app, const std::string& id, const std::string& checksum) {
  const auto check = check_voice_model(app.paths(), {id, checksum});
  return check ? check->ref_wav : std::nullopt;
}

RouteResult get_status(ApiConnection& c) {
  const nlohmann::json view = api_status_view(c.app, voice_transform_status(c.app));
  const auto voice = read_selected_voice_id(c.app);
  if (!voice) return std::unexpected(voice.error());
  write_json_response(c.socket, 200,
                      {{"state", view["state"]},
                       {"message", view["message"]},
                       {"latencyMs", view["latencyMs"]},
                       {"voiceId", *voice ? nlohmann::json(**voice) : nlohmann::json(nullptr)}});
  return {};
}

RouteResult get_voices(ApiConnection& c) {
  const auto library = read_voice_library(c.app);
  if (!library) return std::unexpected(library.error());
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  nlohmann::json voices = nlohmann::json::array();
  for (const auto& voice : *library) {
    nlohmann::json image_url = nullptr;
    if (voice.image && (voice.image->starts_with("https://") || voice.image->starts_with("http://"))) {
      image_url = *voice.image;
    } else if (is_effect_voice(voice)) {
      image_url = c.state->content_delivery_base + "/voice_images/" + *voice.id + ".webp";
    }
    voices.push_back({{"id", text_or_null(voice.id)},
                      {"name", text_or_null(voice.name)},
                      {"imageUrl", std::move(image_url)},
                      {"isCustom", voice.is_custom},
                      {"isCommunity", voice.is_community}});
  }
  write_json_response(c.socket, 200, {{"voices", std::move(voices)}});
  return {};
}

RouteResult post_start(ApiConnection& c) {
  const auto selected = read_selected_voice_id(c.app);
  if (!selected) return std::unexpected(selected.error());
  const auto& id = *selected;
  if (!id) {
    write_json_response(c.socket, 400,
                        {{"ok", false}, {"state", "idle"}, {"error", "No voice selected. Use POST /v1/voice first."}});
    return {};
  }
  const auto library = read_voice_library(c.app);
  if (!library) return std::unexpected(library.error());
  const LibraryVoice* voice = find_library_voice(*library, *id);
  std::optional<std::string> sample;
  if (voice && !is_effect_voice(*voice) && voice->sample_checksum) {
    sample = stored_voice_sample(c.app, *id, *voice->sample_checksum);
  }
  const auto request = build_start_request(c.app, *id, voice, current_id_token(c.app), sample);
  if (!request) return std::unexpected(request.error());
  const auto reply = call_engine(c.state->engine.start, c.app, *request);
  if (!reply) return std::unexpected(reply.error());
  const nlohmann::json body = status_reply_body(c.app, *reply);
  write_json_response(c.socket, ok_status(body), body);
  return {};
}

RouteResult post_stop(ApiConnection& c) {
  const auto reply = call_engine(c.state->engine.stop, c.app);
  if (!reply) return std::unexpected(reply.error());
  const nlohmann::json body = status_reply_body(c.app, *reply);
  write_json_response(c.socket, ok_status(body), body);
  return {};
}

void publish(ApiConnection& c, std::string_view name, const nlohmann::json& value) {
  if (c.state->publish_event) c.state->publish_event(name, value);
}

RouteResult put_quality(ApiConnection& c, const QualityBody& request) {
  const std::string& mode = request.mode;
  // A configuration that cannot be read is never replaced by one made from nothing.
  auto stored = voice_config(c.app);
  if (!stored) return std::unexpected(stored.error());
  nlohmann::json config = std::move(*stored);
  config["qualityMode"] = mode;
  if (auto written = write_store(c.app, kVoiceConfigKey, config.dump()); !written) return written;
  const auto reply = call_engine(c.state->engine.set_audio_devices, c.app, read_audio_devices_request(config));
  if (!reply) return std::unexpected(reply.error());
  (void)emit_backend_event(c.app, "qualitySelectedFromApi", {{"qualityMode", mode}});
  publish(c, "quality", {{"mode", mode}});
  const bool ok = is_true(json_find(*reply, "ok"));
  write_json_response(c.socket, ok ? 200 : 400,
                      {{"ok", ok}, {"qualityMode", mode}, {"error", copy_or_null(json_find(*reply, "error"))}});
  return {};
}

RouteResult put_monitor(ApiConnection& c, const MonitorBody& request) {
  const bool enabled = request.enabled;
  auto stored = voice_config(c.app);
  if (!stored) return std::unexpected(stored.error());
  nlohmann::json config = std::move(*stored);
  const std::optional<std::string> device = read_stored_voice_settings(config).monitor_device;
  config["monitorEnabled"] = enabled;
  if (auto written = write_store(c.app, kVoiceConfigKey, config.dump()); !written) return written;
  const auto reply =
      call_engine(c.state->engine.set_monitoring, c.app, MonitoringRequest{.enabled = enabled, .monitor_device = device});
  if (!reply) return std::unexpected(reply.error());
  const nlohmann::json answer = status_reply_body(c.app, *reply);
  (void)emit_backend_event(c.app, "monitoringChangedFromApi", {{"enabled", enabled}});
  publish(c, "monitoring", {{"enabled", enabled}});
  write_json_response(c.socket, ok_status(answer), answer);
  return {};
}


// From the options of the current or last run: (effects only, effect id).
std::pair<bool, std::optional<std::string>> current_effect_settings(AppHandle& app) {
  const auto options = app.states().engine->run_options.copy();
  if (!options) return {false, std::nullopt};
  return {options->effects_only, options->effect ? options->effect->id : std::nullopt};
}

// The path of the sample's reference copy once the stored sample matches the checksum.
std::expected<std::string, std::string> fetch_voice_sample(ApiConnection& c, const std::string& id,
                                                           const std::string& checksum, const std::string& token) {
  // The identifier goes into an address: only identifiers a sample folder may have.
  if (auto folder = voice_model_dir(c.app.paths(), id); !folder) return std::unexpected(folder.error());
  if (auto stored = stored_voice_sample(c.app, id, checksum)) return std::move(*stored);
  http::Request request;
  request.url = c.state->product_api_base + "/api/v1/realtime/voices/" + id + "/download?version=v2&distribution=standalone";
  request.headers.emplace_back("Authorization", token);
  request.timeout = c.state->limits.sample_address_timeout;
  const auto response = shared_http_client().send(request);
  if (!response) return std::unexpected(response.error());
  auto address = read_sample_address_reply(response->status, response->body);
  if (!address) return std::unexpected(std::move(address.error()));
  const DownloadReply download = download_voice_model(c.app, {id, std::move(*address), checksum});
  if (!download.ok || !download.ref_wav) return std::unexpected(download.error.value_or("Download failed."));
  return *download.ref_wav;
}

RouteResult post_voice(ApiConnection& c, const VoiceBody& request) {
  const std::string& id = request.id;
  const auto library = read_voice_library(c.app);
  if (!library) return std::unexpected(library.error());
  const LibraryVoice* voice = find_library_voice(*library, id);
  if (!voice) {
    write_json_response(c.socket, 404, {{"error", "Voice \"" + id + "\" not found."}});
    return {};
  }
  const auto token = current_id_token(c.app);
  if (!token) {
    write_json_response(c.socket, 503, {{"error", kSignInFirst}});
    return {};
  }
  const bool effect_voice = is_effect_voice(*voice);
  std::string ref_wav;  // the sample's reference copy, for a voice that is not an effect voice
  if (!effect_voice) {
    const auto& checksum = voice->sample_checksum;
    if (!checksum) {
      write_json_response(c.socket, 400, {{"ok", false}, {"error", "Voice integrity metadata is unavailable."}});
      return {};
    }
    auto fetched = fetch_voice_sample(c, id, *checksum, *token);
    if (!fetched) {
      write_json_response(c.socket, 400, {{"ok", false}, {"error", fetched.error()}});
      return {};
    }
    ref_wav = std::move(*fetched);
  }
  if (auto written = write_store(c.app, kSelectedVoiceKey, id); !written) return written;
  publish(c, "voice", {{"voiceId", id}});
  (void)emit_backend_event(c.app, "voiceSelectedFromApi", {{"voiceId", id}});
  const nlohmann::json* state = nullptr;
  const nlohmann::json status = voice_transform_status(c.app);
  state = json_find(status, "state");
  if (state == nullptr || *state != "running") {
    write_json_response(c.socket, 200, {{"ok", true}});
    return {};
  }
  const auto [effects_only, current_effect] = current_effect_settings(c.app);
  const std::optional<RunEffect> effect = voice_effect(*voice);
  if (effect_voice == effects_only) {
    if (!effect_voice) {
      const auto reply = call_engine(c.state->engine.set_voice, c.app,
                                     SetVoiceRequest{.voice_id = id, .ref_wav = ref_wav, .id_token = *token});
      if (!reply) return std::unexpected(reply.error());
      if (!is_true(json_find(*reply, "ok"))) {
        write_json_response(c.socket, 400, *reply);
        return {};
      }
    }
    if ((effect ? effect->id : std::nullopt) != current_effect) {
      const auto reply = call_engine(c.state->engine.set_effect, c.app, SetEffectRequest{.effect = effect});
      if (!reply) return std::unexpected(reply.error());
      if (!is_true(json_find(*reply, "ok"))) {
        write_json_response(c.socket, 400, *reply);
        return {};
      }
    }
    write_json_response(c.socket, 200, {{"ok", true}});
    return {};
  }
  const auto sample = effect_voice ? std::nullopt : std::optional(ref_wav);
  const auto start = build_start_request(c.app, id, voice, token, sample);
  if (!start) return std::unexpected(start.error());
  // Started over the running run, which hands over without a gap.
  const auto reply = call_engine(c.state->engine.start, c.app, *start);
  if (!reply) return std::unexpected(reply.error());
  const nlohmann::json answer = status_reply_body(c.app, *reply);
  if (is_true(json_find(answer, "ok"))) {
    write_json_response(c.socket, 200, {{"ok", true}});
  } else {
    write_json_response(c.socket, 400, answer);
  }
  return {};
}

}  // namespace

std::expected<nlohmann::json, std::string> read_store_json(AppHandle& app, std::string_view key) {
  auto document = read_store_document(app.paths(), key, store_recovery_report(app));
  if (!document) return std::unexpected(std::move(document.error()));
  return document->value_or(nullptr);
}

std::expected<std::optional<std::string>, std::string> read_selected_voice_id(AppHandle& app) {
  auto text = read_store_value(app.paths(), kSelectedVoiceKey);
  if (!text) return std::unexpected(text.error());
  if (!*text || (*text)->empty()) return std::nullopt;
  return std::move(**text);
}

std::expected<std::vector<LibraryVoice>, std::string> read_voice_library(AppHandle& app) {
  const auto store = read_store_json(app, "quavora-app-store");
  if (!store) return std::unexpected(store.error());
  const nlohmann::json* state = json_find(*store, "state");
  const nlohmann::json* library = state ? json_find(*state, "voiceLibrary") : nullptr;
  std::vector<LibraryVoice> voices;
  if (!library || !library->is_array()) return voices;
  for (const auto& entry : *library) {
    LibraryVoice& voice = voices.emplace_back();
    voice.id = text_of(json_find(entry, "id"));
    voice.name = text_of(json_find(entry, "name"));
    voice.image = text_of(json_find(entry, "image"));
    voice.is_custom = is_true(json_find(entry, "isCustom"));
    voice.is_community = is_true(json_find(entry, "isCommunity"));
    if (const nlohmann::json* effect = json_find(entry, "effect")) voice.effect = read_run_effect(*effect);
    // The first of the checksum names that holds a text, trimmed; a blank one is none.
    for (const auto name : {"realtime_sample_checksum", "sample_checksum", "realtime_checksum"}) {
      if (const auto checksum = text_of(json_find(entry, name))) {
        if (const std::string_view trimmed = trim_white_space(*checksum); !trimmed.empty()) {
          voice.sample_checksum = std::string(trimmed);
        }
        break;
      }
    }
  }
  return voices;
}

std::optional<std::string> current_id_token(AppHandle& app) { return app.states().engine->id_token.copy(); }

nlohmann::json voice_transform_status(AppHandle& app) {
  if (const auto& status = app.states().api->engine.status) return status(app);
  return nlohmann::json(app.states().engine->published_state.copy());
}

nlohmann::json api_status_view(AppHandle& app, const nlohmann::json& state) {
  const auto& latency_of = app.states().api->engine.smoothed_latency_ms;
  const std::optional<double> latency = latency_of ? latency_of(app) : std::nullopt;
  return nlohmann::json(engine_state_json(nlohmann::ordered_json(state), latency.has_value(), latency.value_or(0)));
}

bool route_api_request(ApiConnection& c, const ApiRequest& request, RouteResult& result) {
  const std::string& method = request.method;
  const std::string& path = request.path;
  if (method == "GET") {
    if (path == "/v1/status") return result = get_status(c), true;
    if (path == "/v1/voices") return result = get_voices(c), true;
    if (path == "/v1/custom-voices") return result = list_custom_voices(c), true;
    if (path == "/v1/sounds") return result = forward_sound_request(c, {{"action", "list"}}), true;
    if (path == "/v1/events") return result = serve_event_stream(c), true;
  } else if (method == "POST") {
    if (path == "/v1/start") return result = post_start(c), true;
    if (path == "/v1/stop") return result = post_stop(c), true;
    if (path == "/v1/voice") return result = on_body(c, read_voice_body(request.body), false, post_voice), true;
    if (path == "/v1/custom-voices") {
      return result = on_body(c, read_custom_voice_body(request.body), true, create_custom_voice), true;
    }
    if (path == "/v1/sounds/stop") return result = forward_sound_request(c, {{"action", "stop"}}), true;
    constexpr std::string_view prefix = "/v1/sounds/", suffix = "/play";
    if (path.size() > prefix.size() + suffix.size() && path.starts_with(prefix) && path.ends_with(suffix)) {
      const std::string pad = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
      if (pad.find('/') == std::string::npos) {
        return result = forward_sound_request(c, {{"action", "play"}, {"padId", pad}}), true;
      }
    }
  } else if (method == "PUT") {
    if (path == "/v1/quality") return result = on_body(c, read_quality_body(request.body), true, put_quality), true;
    if (path == "/v1/monitor") return result = on_body(c, read_monitor_body(request.body), false, put_monitor), true;
  } else if (method == "DELETE") {
    constexpr std::string_view prefix = "/v1/custom-voices/";
    if (path.starts_with(prefix)) return result = delete_custom_voice(c, path.substr(prefix.size())), true;
  }
  return false;
}

}  // namespace quavora::app
