// GET /health, /product/status, /devices and POST /configure.
#include <mutex>
#include <optional>
#include <string>

#include "audio/devices.hpp"
#include "server/responses.hpp"
#include "server/routes.hpp"

namespace quavora::engine {

using json_out::Json;

namespace {

// The lock of `mutex`; without `wait`, only when nobody else holds it.
std::unique_lock<std::mutex> take(std::mutex& mutex, bool wait) {
  return wait ? std::unique_lock(mutex) : std::unique_lock(mutex, std::try_to_lock);
}

std::optional<Json> product_state(ServerState& state, bool wait) {
  const auto lock = take(state.live_audio.mutex, wait);
  if (!lock) return std::nullopt;
  if (state.live_audio.live) return write_live_status(snapshot_session(*state.live_audio.live));
  return write_live_status(new_live_status("adaptive", std::nullopt));
}

}  // namespace

json_out::Json product_state_json(ServerState& state) { return *product_state(state, true); }

namespace {

std::string acoustic_cache_text(const std::vector<TailShape>& shapes) {
  std::string text = "Smallest([";
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (i > 0) text += ", ";
    text += format_tail_shape(shapes[i]);
  }
  return text + "])";
}

std::optional<Json> ready_health(ServerState& state, ModelSet& set, Json product, bool wait) {
  const auto models_lock = take(set.mutex, wait);
  if (!models_lock) return std::nullopt;
  const auto& models = set.models;
  Json details = nullptr;
  {
    const auto reference_lock = take(state.reference.mutex, wait);
    if (!reference_lock) return std::nullopt;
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

// Without `wait`, nothing when a lock it needs is held elsewhere (a start, a model call).
std::optional<http::Response> health_reply(ServerState& state, bool wait) {
  auto product_document = product_state(state, wait);
  if (!product_document) return std::nullopt;
  Json product = std::move(*product_document);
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
  auto ready = ready_health(state, *models, std::move(product), wait);
  if (!ready) return std::nullopt;
  return json_reply(200, std::move(*ready));
}

}  // namespace

http::Response handle_health(ServerState& state, http::Exchange&) { return *health_reply(state, true); }

std::optional<http::Response> try_health(ServerState& state, http::Exchange&) { return health_reply(state, false); }

namespace {

// Without `wait`, nothing when a start, stop or change holds the pipeline's slot.
std::optional<http::Response> product_status_reply(ServerState& state, bool wait) {
  auto product_document = product_state(state, wait);
  if (!product_document) return std::nullopt;
  Json& document = *product_document;
  const auto& mode = document["qualityMode"];
  document["postProcessor"] = mode.is_string() && mode.get<std::string>() == "low-latency" ? "off" : "lavasr";
  document["ok"] = true;
  document["native"] = true;
  document["status"] = "ready";
  return json_reply(200, document);
}

}  // namespace

http::Response handle_product_status(ServerState& state, http::Exchange&) { return *product_status_reply(state, true); }

std::optional<http::Response> try_product_status(ServerState& state, http::Exchange&) {
  return product_status_reply(state, false);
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
