#include "server/router.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/http_syntax.hpp"
#include "server/routes.hpp"

namespace quavora::engine {
namespace {

using http::bhttp::field;
using http::bhttp::verb;

struct Route {
  verb method;  // verb::unknown: every method (the handler checks it)
  std::string_view path;
  RouteHandler handler;
};

std::vector<Route> route_table() {
  return {
      {verb::get, "/health", plain_route(handle_health, try_health)},
      {verb::get, "/devices", plain_route(handle_devices)},
      {verb::get, "/product/status", plain_route(handle_product_status, try_product_status)},
      {verb::post, "/product/prewarm", plain_route(handle_product_prewarm)},
      {verb::post, "/product/start", json_route(handle_product_start)},
      {verb::post, "/product/stop", plain_route(handle_product_stop)},
      {verb::post, "/product/monitor", json_route(handle_product_monitor)},
      {verb::post, "/product/effect", json_route(handle_product_effect)},
      {verb::post, "/product/reference", raw_route(kReferenceBodyLimit, handle_product_reference)},
      {verb::post, "/reference", raw_route(kReferenceBodyLimit, handle_reference)},
      {verb::post, "/configure", json_route(handle_configure)},
      {verb::unknown, "/stream", plain_route(handle_stream)},
      {verb::get, "/product/sounds", plain_route(handle_sounds_list)},
      {verb::post, "/product/sounds/load", json_route(handle_sounds_load)},
      {verb::post, "/product/sounds/unload", json_route(handle_sounds_unload)},
      {verb::post, "/product/sounds/waveform", json_route(handle_sounds_waveform)},
      {verb::post, "/product/sounds/export", json_route(handle_sounds_export)},
      {verb::post, "/product/sounds/play", json_route(handle_sounds_play)},
      {verb::post, "/product/sounds/stop", optional_json_route(handle_sounds_stop)},
      {verb::post, "/product/sounds/volume", json_route(handle_sounds_volume)},
      {verb::post, "/product/sounds/output", json_route(handle_sounds_output)},
      {verb::post, "/product/sounds/preview", json_route(handle_sounds_preview)},
      {verb::post, "/product/levels", json_route(handle_product_levels)},
  };
}

// The loopback host of an Origin value ("scheme://host[:port]", scheme http or https).
bool is_loopback_origin(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = origin.substr(0, scheme_end);
  if (!http::iequals(scheme, "http") && !http::iequals(scheme, "https")) return false;
  const auto authority = http::parse_authority(origin.substr(scheme_end + 3));
  return authority && http::is_loopback_host(authority->host);
}

// Without a token, only pages of this machine may reach the engine: a web page elsewhere
// could otherwise drive it through the permissive cross-origin layer or DNS rebinding. A request
// naming two hosts or two origins, or one that is malformed, is not trusted either.
bool is_local_request(const http::Header& header) {
  const auto hosts = header.count(field::host);
  const auto origins = header.count(field::origin);
  if (hosts > 1 || origins > 1) return false;
  if (hosts == 1) {
    const auto authority = http::parse_authority(header[field::host]);
    if (!authority || !http::is_loopback_host(authority->host)) return false;
  }
  return origins == 0 || is_loopback_origin(header[field::origin]);
}

bool authorized(const ServerState& state, const http::Header& header) {
  const auto it = header.find(field::authorization);
  if (it == header.end() || !http::is_visible_ascii(it->value())) return false;
  constexpr std::string_view scheme = "Bearer ";
  const std::string_view value = it->value();
  return value.starts_with(scheme) && secret_equals(value.substr(scheme.size()), state.token);
}

void add_cors_headers(http::Response& response) {
  response.set(field::access_control_allow_origin, "*");
  response.set(field::access_control_expose_headers, "*");
  response.set(field::vary, "origin, access-control-request-method, access-control-request-headers");
}

http::Response preflight_reply() {
  auto response = empty_reply(200);
  response.set(field::access_control_allow_origin, "*");
  response.set(field::access_control_allow_methods, "*");
  response.set(field::access_control_allow_headers, "*");
  response.set(field::vary, "origin, access-control-request-method, access-control-request-headers");
  return response;
}

http::Plan route(const std::shared_ptr<ServerState>& state, const std::vector<Route>& routes,
                 const http::Header& header) {
  const std::string_view target = header.target();
  const std::string_view path = target.substr(0, target.find('?'));
  const verb method = header.method();
  std::string allow;
  for (const auto& r : routes) {
    if (r.path != path) continue;
    if (r.method == method || r.method == verb::unknown || (r.method == verb::get && method == verb::head))
      return r.handler(state, header);
    if (!allow.empty()) allow += ",";
    allow += r.method == verb::get ? "GET,HEAD" : std::string(to_string(r.method));
  }
  if (allow.empty()) return http::answer(empty_reply(404));
  auto response = empty_reply(405);
  response.set(field::allow, allow);
  return http::answer(std::move(response));
}

}  // namespace

bool is_json_content_type(const http::Header& header) {
  const auto it = header.find(field::content_type);
  if (it == header.end() || !http::is_visible_ascii(it->value())) return false;
  std::string_view value = it->value();
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = value.substr(0, slash);
  const std::string_view subtype = value.substr(slash + 1);
  if (!http::iequals(type, "application") || subtype.empty()) return false;
  return http::iequals(subtype, "json") ||
         (subtype.size() > 5 && http::iequals(subtype.substr(subtype.size() - 5), "+json"));
}

bool secret_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

http::Response body_rejection(const BodyError& error) {
  if (error.syntax) return plain_text_reply(400, "Failed to parse the request body as JSON: " + error.message);
  return plain_text_reply(422, "Failed to deserialize the JSON body into the target type: " + error.message);
}

http::Response body_read_failure(const http::BodyReadError& error) {
  return plain_text_reply(error.too_large ? 413 : 400, "Failed to buffer the request body: " + error.text);
}

RouteHandler plain_route(http::Response (*handler)(ServerState&, http::Exchange&),
                         std::optional<http::Response> (*attempt)(ServerState&, http::Exchange&)) {
  return [handler, attempt](const std::shared_ptr<ServerState>& state, const http::Header&) {
    http::Plan plan{std::nullopt, [state, handler](http::Exchange& exchange) { return handler(*state, exchange); }};
    if (attempt) plan.attempt = [state, attempt](http::Exchange& exchange) { return attempt(*state, exchange); };
    return plan;
  };
}

RouteHandler raw_route(std::uint64_t limit,
                       http::Response (*handler)(ServerState&, const http::Header&, std::string body)) {
  return [limit, handler](const std::shared_ptr<ServerState>& state, const http::Header&) {
    return http::Plan{limit, [state, handler](http::Exchange& exchange) -> http::Response {
                        auto& body = exchange.body();
                        if (!body) return body_read_failure(body.error());
                        return handler(*state, exchange.header(), std::move(*body));
                      }};
  };
}

http::Router make_engine_router(std::shared_ptr<ServerState> state) {
  return [state, routes = route_table()](const http::Header& header) -> http::Plan {
    if (state->token.empty() && !is_local_request(header)) {
      return http::answer(
          engine_error_reply(403, "Requests to an engine without a token must come from a local page."));
    }

    const std::string_view target = header.target();
    const bool preflight = header.method() == verb::options;
    if (!state->token.empty() && target.substr(0, target.find('?')) != "/stream" && !preflight &&
        !authorized(*state, header))
      return http::answer(engine_error_reply(401, "Unauthorized local engine request."));

    if (preflight && header.find(field::access_control_request_method) != header.end())
      return http::answer(preflight_reply());
    http::Plan plan = route(state, routes, header);
    plan.respond = [respond = std::move(plan.respond)](http::Exchange& exchange) mutable {
      auto response = respond(exchange);
      add_cors_headers(response);
      return response;
    };
    if (plan.attempt) {
      plan.attempt = [attempt = std::move(plan.attempt)](http::Exchange& exchange) mutable {
        auto response = attempt(exchange);
        if (response) add_cors_headers(*response);
        return response;
      };
    }
    return plan;
  };
}

}  // namespace quavora::engine
