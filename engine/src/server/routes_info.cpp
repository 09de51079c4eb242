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

std::optional<LiveStats> product_state(ServerState& state, bool wait) {
  const auto lock = take(state.live_audio.mutex, wait);
  if (!lock) return std::nullopt;
  if (state.live_audio.live) return snapshot_session(*state.live_audio.live);
  return new_live_status("adaptive", std::nullopt);
}

}  // namespace

LiveStats product_state(ServerState& state) { return *product_state(state, true); }

namespace {

std::string acoustic_cache_text(const std::vector<TailShape>& shapes) {
  std::string text = "Smallest([";
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (i > 0) text += ", ";
    text += format_tail_shape(shapes[i]);
  }
  return text + "])";
}

void write_product(json_out::ObjectWriter& health, const LiveStats& product) {
  health.object("product", [&](json_out::ObjectWriter& object) { write_live_status(object, product); });
}

std::optional<std::string> ready_health(ServerState& state, ModelSet& set, const LiveStats& product, bool wait) {
  const auto models_lock = take(set.mutex, wait);
  if (!models_lock) return std::nullopt;
  const auto& models = set.models;
  std::string details = "null";
  {
    const auto reference_lock = take(state.reference.mutex, wait);
    if (!reference_lock) return std::nullopt;
    if (state.reference.details) details = json_out::dump(write_reference_details(*state.reference.details));
  }
  return json_out::object_text([&](json_out::ObjectWriter& health) {
    health.member("acceleration", nullptr)
        .member("accelerator", "coreml")
        .member("acoustic_cache", acoustic_cache_text(models.available_tails))
        .member("auth_required", !state.token.empty())
        .member("device", "coreml-gpu")
        .member("effects_only", false)
        .member("flashsr_available", false)
        .member("flashsr_state", "unavailable-native-poc")
        .member("lavasr_available", true)
        .member("lavasr_state", "ready")
        .member("mask_target_condition", false)
        .member("model_precision", "coreml-fp32")
        .member("mps_available", false)
        .member("optimize_reference", true);
    write_product(health, product);
    health.member("protocol_version", kProtocolVersion)
        .member("reference", models.reference_id)
        .raw("reference_details", details)
        .member("reference_id", models.reference_id)
        .member("reference_scope", models.reference_scope)
        .member("reference_seconds", 6)
        .member("runtime", "ostrel-coreml")
        .member("state", "ready")
        .member("torch_version", "")
        .member("use_ema", true)
        .member("weights", "ema");
  });
}

// Without `wait`, nothing when a lock it needs is held elsewhere (a start, a model call).
std::optional<http::Response> health_reply(ServerState& state, bool wait) {
  const auto product = product_state(state, wait);
  if (!product) return std::nullopt;
  const bool auth_required = !state.token.empty();
  if (!state.model_slot) {
    return json_text_reply(200, json_out::object_text([&](json_out::ObjectWriter& health) {
                             health.member("accelerator", "coreml")
                                 .member("auth_required", auth_required)
                                 .member("effects_only", true);
                             write_product(health, *product);
                             health.member("protocol_version", kProtocolVersion)
                                 .member("reference", nullptr)
                                 .member("reference_id", nullptr)
                                 .member("runtime", "ostrel-coreml")
                                 .member("state", "ready");
                           }));
  }
  const auto models = state.model_slot->get();
  if (!models) {
    return json_text_reply(200, json_out::object_text([&](json_out::ObjectWriter& health) {
                             health.member("accelerator", "coreml")
                                 .member("auth_required", auth_required)
                                 .member("effects_only", false);
                             write_product(health, *product);
                             health.member("protocol_version", kProtocolVersion)
                                 .member("runtime", "ostrel-coreml")
                                 .member("state", "loading");
                           }));
  }
  auto ready = ready_health(state, *models, *product, wait);
  if (!ready) return std::nullopt;
  return json_text_reply(200, std::move(*ready));
}

}  // namespace

http::Response handle_health(ServerState& state, http::Exchange&) { return *health_reply(state, true); }

std::optional<http::Response> try_health(ServerState& state, http::Exchange&) { return health_reply(state, false); }

namespace {

// Without `wait`, nothing when a start, stop or change holds the pipeline's slot.
std::optional<http::Response> product_status_reply(ServerState& state, bool wait) {
  const auto product = product_state(state, wait);
  if (!product) return std::nullopt;
  const json_out::RawMember extra[] = {
      {"native", "true"},
      {"ok", "true"},
      {"postProcessor", product->quality_mode == "low-latency" ? R"("off")" : R"("lavasr")"},
      {"status", R"("ready")"},
  };
  return json_text_reply(200, live_status_text(*product, extra));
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
