#include "engine_control/engine_client.hpp"

#include <set>
#include <vector>

namespace quavora::app {
namespace {

constexpr std::string_view kUserAgent = "Quavora-Live/2";

}  // namespace

http::ClientSettings http_client_settings(const EngineControlLimits& limits, bool use_system_proxy) {
  return {.user_agent = std::string(kUserAgent),
          .connect_timeout = limits.http_connect_timeout,
          .request_timeout = limits.http_request_timeout,
          .max_redirects = 5,
          .use_system_proxy = use_system_proxy};
}

const http::Client& shared_http_client() {
  static const http::Client client(http_client_settings(EngineControlLimits{}, true));
  return client;
}

const http::Client& local_engine_http_client() {
  static const http::Client client(http_client_settings(EngineControlLimits{}, false));
  return client;
}

std::expected<nlohmann::ordered_json, std::string> parse_json_ordered(std::string_view text) {
  using Json = nlohmann::ordered_json;
  std::vector<std::set<std::string>> names;  // one set per open object; arrays hold none
  std::vector<bool> is_object;
  bool repeated = false;
  const Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        is_object.push_back(true);
        names.emplace_back();
        break;
      case Json::parse_event_t::array_start:
        is_object.push_back(false);
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!is_object.empty()) {
          if (is_object.back()) names.pop_back();
          is_object.pop_back();
        }
        break;
      case Json::parse_event_t::key:
        if (!names.empty() && !names.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), check);
    if (repeated) return std::unexpected(std::string("a member name is repeated"));
    return value;
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

EngineResult engine_request(const EngineEndpoint& endpoint, std::string_view path, std::string_view method,
                            const std::optional<nlohmann::ordered_json>& json_body,
                            const std::optional<std::string>& byte_body, const http::Headers& extra_headers,
                            const EngineControlLimits& limits) {
  http::Request request;
  request.method = method == "POST" ? "POST" : "GET";
  request.url = endpoint.base_url + std::string(path);
  request.headers.emplace_back("Authorization", "Bearer " + endpoint.token);
  request.timeout = path == "/product/status" ? limits.product_status_timeout : limits.http_request_timeout;
  request.connect_timeout = limits.http_connect_timeout;
  for (const auto& header : extra_headers) request.headers.push_back(header);
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json_body->dump();
  } else if (byte_body) {
    request.body = *byte_body;
  }

  const auto response = local_engine_http_client().send(request);
  if (!response) return std::unexpected(response.error());
  const auto parsed = parse_json_ordered(response->body);
  if (!parsed) {
    return std::unexpected("Quavora Engine returned an unreadable response (HTTP " + std::to_string(response->status) +
                           ").");
  }
  if (http::is_success(response->status)) return *parsed;
  if (parsed->is_object()) {
    const char* deciding = parsed->contains("detail") ? "detail" : parsed->contains("error") ? "error" : nullptr;
    if (deciding != nullptr && (*parsed)[deciding].is_string()) {
      return std::unexpected((*parsed)[deciding].get<std::string>());
    }
  }
  return std::unexpected(std::string("Quavora Engine request failed."));
}

std::optional<EngineEndpoint> running_engine_endpoint(const NativeEngineState& state) {
  return state.engine_endpoint.copy();
}

std::optional<EngineEndpoint> engine_health(const NativeEngineState& state) {
  auto endpoint = running_engine_endpoint(state);
  if (!endpoint) return std::nullopt;
  if (!engine_request(*endpoint, "/health", "GET", std::nullopt, std::nullopt, {}, state.limits)) return std::nullopt;
  return endpoint;
}

nlohmann::ordered_json fetch_engine_devices(std::string_view base_url, std::string_view token,
                                            const EngineControlLimits& limits) {
  http::Request request;
  request.url = std::string(base_url) + "/devices";
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  request.timeout = limits.http_request_timeout;
  request.connect_timeout = limits.http_connect_timeout;
  const auto response = local_engine_http_client().send(request);
  if (!response) return nullptr;
  auto parsed = parse_json_ordered(response->body);
  if (!parsed || !parsed->is_object() || !parsed->contains("devices")) return nullptr;
  return std::move((*parsed)["devices"]);
}

std::string output_devices(const nlohmann::ordered_json& devices, std::string_view wanted) {
  if (!devices.is_array()) return std::string(wanted);
  for (const auto& device : devices) {
    if (!device.is_object()) continue;
    const auto channels = device.find("maxOutputChannels");
    const bool outputs = channels != device.end() &&
                         (channels->is_number_unsigned() ? channels->get<std::uint64_t>() > 0
                                                         : channels->is_number_integer() && channels->get<std::int64_t>() > 0);
    if (!outputs) continue;
    const auto matches = [&](const char* key) {
      const auto member = device.find(key);
      return member != device.end() && member->is_string() && member->get<std::string>() == wanted;
    };
    if (!matches("id") && !matches("name")) continue;
    const auto id = device.find("id");
    if (id == device.end() || !id->is_string()) return std::string(wanted);
    return id->get<std::string>();
  }
  return std::string(wanted);
}

void push_levels_to_engine(const NativeEngineState& state, const EngineEndpoint& endpoint) {
  const auto levels = state.level_settings.copy();
  if (!levels.is_object() || levels.empty()) return;
  (void)engine_request(endpoint, "/product/levels", "POST", levels, std::nullopt, {}, state.limits);
}

}  // namespace quavora::app
