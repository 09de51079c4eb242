#include "core/records.hpp"

namespace quavora::app {

nlohmann::ordered_json bootstrap_json(const Bootstrap& bootstrap) {
  nlohmann::ordered_json out;
  out["clientId"] = bootstrap.client_id;
  out["sessionId"] = bootstrap.session_id;
  out["appVersion"] = bootstrap.app_version;
  out["platform"] = bootstrap.platform;
  out["development"] = bootstrap.development.value_or(false);
  return out;
}

std::string serialize_bootstrap(const Bootstrap& bootstrap) { return bootstrap_json(bootstrap).dump(); }

nlohmann::ordered_json reply_json(const Reply& reply) {
  nlohmann::ordered_json out;
  std::visit(
      [&](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, ReplyReady>) {
          out["type"] = "ready";
        } else if constexpr (std::is_same_v<T, ReplyConfig>) {
          out["type"] = "config";
          out["plan"] = variant.plan;
        } else {
          out["type"] = "error";
          out["code"] = variant.code;
        }
      },
      reply);
  return out;
}

}  // namespace quavora::app
