// POST /product/levels.
#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/levels.hpp"
#include "server/responses.hpp"
#include "server/routes.hpp"

namespace quavora::engine {
namespace {

http::Response refuse(std::string_view text) {
  return json_reply(400, json_out::Json{{"ok", false}, {"error", text}});
}

}  // namespace

http::Response handle_product_levels(ServerState&, const LevelsRequest& request) {
  std::optional<float> gate;
  if (request.gate) {
    if (const auto* word = std::get_if<std::string>(&*request.gate)) {
      if (*word != "auto") return refuse("The voice gate is \"auto\" or a level in dBFS.");
      gate = std::numeric_limits<float>::quiet_NaN();
    } else {
      const float level = std::get<float>(*request.gate);
      if (!std::isfinite(level) || level < -70.0f || level > -20.0f)
        return refuse("The voice gate level must be between -70 and -20 dBFS.");
      gate = level;
    }
  }
  struct Gain {
    const char* name;
    const std::optional<float>& value;
    std::atomic<float>& target;
  };
  auto& store = level_store();
  const Gain gains[] = {{"mic", request.mic, store.mic},
                        {"output", request.output, store.output},
                        {"monitor", request.monitor, store.monitor}};
  for (const auto& g : gains)
    if (g.value && !std::isfinite(*g.value)) return refuse(std::string(g.name) + " must be a number.");

  for (const auto& g : gains)
    if (g.value) g.target.store(std::clamp(*g.value, 0.0f, 2.0f), std::memory_order_relaxed);
  if (gate) store.gate.store(*gate, std::memory_order_relaxed);

  const float stored_gate = store.gate.load(std::memory_order_relaxed);
  return json_reply(200, json_out::Json{
                             {"gate", std::isnan(stored_gate) ? json_out::Json("auto")
                                                              : json_out::Json(json_out::f32_widened(stored_gate))},
                             {"mic", json_out::f32_widened(store.mic.load(std::memory_order_relaxed))},
                             {"monitor", json_out::f32_widened(store.monitor.load(std::memory_order_relaxed))},
                             {"ok", true},
                             {"output", json_out::f32_widened(store.output.load(std::memory_order_relaxed))},
                         });
}

}  // namespace quavora::engine
