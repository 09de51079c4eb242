// GET /health, /product/status, /devices and POST /configure.
#include <string>

#include "audio/devices.hpp"
#include "server/responses.hpp"
#include "server/routes.hpp"

namespace quavora::engine {

using json_out::Json;

json_out::Json product_state_json(ServerState& state) {
  std::lock_guard lock(state.live_audio.mutex);
  if (state.live_audio.live) return write_live_status(snapshot_session(*state.live_audio.live));
  return write_live_status(new_live_status("adaptive", std::nullopt));
}

namespace {

std::string acoustic_cache_text(const std::vector<TailShape>& shapes) {
  std::string text = "Smallest([";
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (i > 0) text += ", ";
    text += format_tail_shape(shapes[i]);
  }
  return text + "])";
}

Json ready_health(ServerState& state, ModelSet& set, Json product) {
  std::lock_guard models_lock(set.mutex);
  const auto& models = set.models;
  Json details = nullptr;
  {
    std::lock_guard reference_lock(state.reference.mutex);
    if (state.reference.details) details = write_reference_details(*state.reference.details);
  }
  return Json{
      {"acceleration", nullptr},
      {"accelerator", "coreml"},
      {"acoustic_cache", acoustic_cache_text(models.available_tails)},
      {"auth_required", !state.token.empty()},
      {"device", "coreml-gpu"},
      {"effects_only", false},
      {"flashsr_available", false},
      {"flashsr_state", "unavailable-native-poc"},
      {"lavasr_available", true},
      {"lavasr_state", "ready"},
      {"mask_target_condition", false},
      {"model_precision", "coreml-fp32"},
      {"mps_available", false},
      {"optimize_reference", true},
      {"product", std::move(product)},
      {"protocol_version", kProtocolVersion},
      {"reference", json_out::optional(models.reference_id)},
      {"reference_details", std::move(details)},
      {"reference_id", json_out::optional(models.reference_id)},
      {"reference_scope", json_out::optional(models.reference_scope)},
      {"reference_seconds", 6},
      {"runtime", "ostrel-coreml"},
      {"state", "ready"},
      {"torch_version", ""},
      {"use_ema", true},
      {"weights", "ema"},
  };
}

}  // namespace

http::Response handle_health(ServerState& state, http::Exchange&) {
  Json product = product_state_json(state);
  const bool auth_required = !state.token.empty();
  if (!state.model_slot) {
    return json_reply(200, Json{{"accelerator", "coreml"},
                                {"auth_required", auth_required},
                                {"effects_only", true},
                                {"product", std::move(product)},
                                {"protocol_version", kProtocolVersion},
                                {"reference", nullptr},
                                {"reference_id", nullptr},
                                {"runtime", "ostrel-coreml"},
                                {"state", "ready"}});
  }
  const auto models = state.model_slot->get();
  if (!models) {
    return json_reply(200, Json{{"accelerator", "coreml"},
                                {"auth_required", auth_required},
                                {"effects_only", false},
                                {"product", std::move(product)},
                                {"protocol_version", kProtocolVersion},
                                {"runtime", "ostrel-coreml"},
                                {"state", "loading"}});
  }
  return json_reply(200, ready_health(state, *models, std::move(product)));
}

http::Response handle_product_status(ServerState& state, http::Exchange&) {
  Json document = product_state_json(state);
  const auto& mode = document["qualityMode"];
  document["postProcessor"] = mode.is_string() && mode.get<std::string>() == "low-latency" ? "off" : "lavasr";
  document["ok"] = true;
  document["native"] = true;
  document["status"] = "ready";
  return json_reply(200, document);
}

http::Response handle_devices(ServerState&, http::Exchange&) {
  auto host = engine_audio_host();
  if (!host) return engine_error_reply(409, host.error());
  const auto devices = enumerate_devices(**host);
  if (!devices) return engine_error_reply(409, devices.error());
  return json_reply(200, Json{{"devices", write_device_entry(*devices)}, {"ok", true}});
}

http::Response handle_configure(ServerState&, const ConfigureRequest& request) {
  const bool production = request.use_ema.value_or(true) && !request.mask_target_condition.value_or(false) &&
                          request.optimize_reference.value_or(true) && request.reference_seconds.value_or(6) == 6;
  if (!production) {
    return engine_error_reply(
        409, "The Ostrel development engine currently supports the production EMA six-second reference profile only.");
  }
  return json_reply(200, Json{{"mask_target_condition", false},
                              {"native", true},
                              {"ok", true},
                              {"optimize_reference", true},
                              {"reference", nullptr},
                              {"reference_seconds", 6},
                              {"weights", "ema"}});
}

}  // namespace quavora::engine
