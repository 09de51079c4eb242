#include "services/backend_request.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "core/app_handle.hpp"
#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "core/native_engine_state.hpp"
#include "desktop/store_commands.hpp"
#include "desktop/stored_json.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_status.hpp"
#include "services/system_info.hpp"

namespace quavora::app {
namespace {

using Json = nlohmann::ordered_json;

std::optional<double> finite_number(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

BackendResult set_native_auth_token(AppHandle& app, const nlohmann::json& payload) {
  const nlohmann::json* token = json_member(payload, "idToken");
  std::optional<std::string> kept;
  if (token != nullptr && token->is_string() && !token->get_ref<const std::string&>().empty()) {
    kept = token->get<std::string>();
  }
  app.states().engine->id_token.replace(std::move(kept));
  return Json(nullptr);
}

// The level keys a payload sets, clamped: gains from 0 to 2, the gate from -70 to -20 dBFS or
// exactly "auto". Members of other types are skipped.
Json level_update(const nlohmann::json& payload) {
  Json update = Json::object();
  const std::pair<const char*, const char*> gains[] = {
      {"inputVolume", "mic"}, {"outputVolume", "output"}, {"monitorVolume", "monitor"}};
  for (const auto& [field, key] : gains) {
    if (const auto gain = finite_number(json_member(payload, field))) update[key] = std::clamp(*gain, 0.0, 2.0);
  }
  const nlohmann::json* gate = json_member(payload, "voiceGate");
  if (const auto level = finite_number(gate)) {
    update["gate"] = std::clamp(*level, -70.0, -20.0);
  } else if (gate != nullptr && gate->is_string() && gate->get_ref<const std::string&>() == "auto") {
    update["gate"] = "auto";
  }
  return update;
}

// Merges the update into the stored levels and sends the whole stored set to a running engine.
// The merge stands whatever the engine answers.
BackendResult set_levels(AppHandle& app, const nlohmann::json& payload) {
  NativeEngineState& engine = *app.states().engine;
  const Json update = level_update(payload);
  const Json levels = engine.level_settings.with([&](Json& stored) {
    if (!stored.is_object()) stored = Json::object();
    for (const auto& [key, value] : update.items()) stored[key] = value;
    return stored;
  });
  Json error = nullptr;
  if (const auto endpoint = engine.engine_endpoint.copy()) {
    const auto reply = engine_request(*endpoint, "/product/levels", "POST", levels, std::nullopt, {}, engine.limits);
    if (!reply) error = reply.error();
  }
  return Json{{"ok", error.is_null()}, {"error", std::move(error)}};
}

BackendResult sound_api_playing(AppHandle& app, const nlohmann::json& payload) {
  const nlohmann::json* playing = json_member(payload, "playing");
  const nlohmann::json list = playing != nullptr && playing->is_array() ? *playing : nlohmann::json::array();
  if (const auto& publish = app.states().api->publish_event) publish("sounds", {{"playing", list}});
  return Json(nullptr);
}

BackendResult set_statistics(AppHandle& app, const nlohmann::json& payload, const StatisticsSampler& sampler) {
  const nlohmann::json* enabled = json_member(payload, "enabled");
  const bool wish = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
  const auto started = set_statistics_enabled(app, sampler, wish);
  if (!started) return std::unexpected("The backend request failed unexpectedly: " + started.error());
  return Json(nullptr);
}

}  // namespace

void register_service_methods(BackendMethods& methods, ServiceOptions options) {
  auto shared = std::make_shared<const ServiceOptions>(std::move(options));
  methods.add("setNativeAuthToken", set_native_auth_token);
  methods.add("voiceTransformSetLevels", set_levels);
  methods.add("soundApiPlaying", sound_api_playing);
  methods.add("getStaticData", [shared](AppHandle&, const nlohmann::json&) -> BackendResult {
    return static_data(*shared->statistics.facts);
  });
  methods.add("getSystemInfo", [shared](AppHandle&, const nlohmann::json&) -> BackendResult {
    return system_info(*shared->statistics.facts, shared->app_version);
  });
  methods.add("setStatisticsEnabled", [shared](AppHandle& app, const nlohmann::json& payload) {
    return set_statistics(app, payload, shared->statistics);
  });
  methods.add("resetAppPreferences", [](AppHandle& app, const nlohmann::json&) -> BackendResult {
    return reset_app_preferences(app.paths());
  });
  methods.add("getQuavoraEngineStatus", [](AppHandle& app, const nlohmann::json&) -> BackendResult {
    return quavora_engine_status(*app.states().engine);
  });
}

void plug_backend_request(CommandTable& table, std::shared_ptr<const BackendMethods> methods) {
  table.plug("native_backend_request", on_blocking_pool([methods](Invocation& call) -> Outcome {
    BackendResult result;
    try {
      result = methods->handle(call.app, call.args.get<std::string>("method"), call.args.get<nlohmann::json>("payload"));
    } catch (const std::exception& error) {
      result = std::unexpected("The backend request failed unexpectedly: " + std::string(error.what()));
    }
    if (!result) return std::unexpected(std::move(result.error()));
    return Answer(std::move(*result));
  }));
}

}  // namespace quavora::app
