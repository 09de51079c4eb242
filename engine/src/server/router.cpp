#include "server/router.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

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
      {verb::get, "/health", handle_health},
      {verb::get, "/devices", handle_devices},
      {verb::get, "/product/status", handle_product_status},
      {verb::post, "/product/prewarm", handle_product_prewarm},
      {verb::post, "/product/start", json_route(handle_product_start)},
      {verb::post, "/product/stop", handle_product_stop},
      {verb::post, "/product/monitor", json_route(handle_product_monitor)},
      {verb::post, "/product/effect", json_route(handle_product_effect)},
      {verb::post, "/product/reference", raw_route(kReferenceBodyLimit, handle_product_reference)},
      {verb::post, "/reference", raw_route(kReferenceBodyLimit, handle_reference)},
      {verb::post, "/configure", json_route(handle_configure)},
      {verb::unknown, "/stream", handle_stream},
      {verb::get, "/product/sounds", handle_sounds_list},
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

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool visible_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Host part of "host[:port]" or "[v6]:port".
std::string_view host_name(std::string_view authority) {
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool is_loopback_host(std::string_view host) {
  const std::string name = lower(host);
  if (name == "localhost" || name == "[::1]") return true;
  if (!name.starts_with("127.")) return false;
  int dots = 0;
  for (const char c : name) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Without a token, only pages of this machine may reach the engine: a web page elsewhere
// could otherwise drive it through the permissive cross-origin layer or DNS rebinding.
bool is_local_request(const http::Header& header) {
  if (const auto host = header.find(field::host); host != header.end()) {
    if (!is_loopback_host(host_name(host->value()))) return false;
  }
  if (const auto origin = header.find(field::origin); origin != header.end()) {
    const std::string_view value = origin->value();
    const auto scheme_end = value.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const std::string scheme = lower(value.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return false;
    std::string_view authority = value.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    if (!is_loopback_host(host_name(authority))) return false;
  }
  return true;
}

bool authorized(const ServerState& state, const http::Header& header) {
  const auto it = header.find(field::authorization);
  if (it == header.end() || !visible_ascii(it->value())) return false;
  return secret_equals(it->value(), "Bearer " + state.token);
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

http::Response route(ServerState& state, const std::vector<Route>& routes, http::Exchange& exchange) {
  const auto path = exchange.path();
  const verb method = exchange.header().method();
  std::string allow;
  for (const auto& r : routes) {
    if (r.path != path) continue;
    if (r.method == method || r.method == verb::unknown || (r.method == verb::get && method == verb::head))
      return r.handler(state, exchange);
    if (!allow.empty()) allow += ",";
    allow += r.method == verb::get ? "GET,HEAD" : std::string(to_string(r.method));
  }
  if (allow.empty()) return empty_reply(404);
  auto response = empty_reply(405);
  response.set(field::allow, allow);
  return response;
}

}  // namespace

bool is_json_content_type(const http::Header& header) {
  const auto it = header.find(field::content_type);
  if (it == header.end() || !visible_ascii(it->value())) return false;
  std::string_view value = it->value();
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string type = lower(value.substr(0, slash));
  const std::string subtype = lower(value.substr(slash + 1));
  if (type != "application" || subtype.empty()) return false;
  return subtype == "json" || subtype.ends_with("+json");
}

bool secret_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

http::Response body_rejection(const BodyError& error) {
  if (error.syntax) return plain_text_reply(400, "Failed to parse the request body as JSON: " + error.message);
  return plain_text_reply(422, "Failed to deserialize the JSON body into the target type: " + error.message);
}

RouteHandler raw_route(std::uint64_t limit,
                       http::Response (*handler)(ServerState&, const http::Header&, std::string body)) {
  return [limit, handler](ServerState& state, http::Exchange& exchange) -> http::Response {
    auto body = exchange.read_body(limit);
    if (!body) {
      return plain_text_reply(body.error().too_large ? 413 : 400,
                              "Failed to buffer the request body: " + body.error().text);
    }
    return handler(state, exchange.header(), std::move(*body));
  };
}

http::Handler make_engine_router(std::shared_ptr<ServerState> state) {
  return [state, routes = route_table()](http::Exchange& exchange) -> http::Response {
    const auto& header = exchange.header();
    if (state->token.empty() && !is_local_request(header))
      return engine_error_reply(403, "Requests to an engine without a token must come from a local page.");

    const bool preflight = header.method() == verb::options;
    if (!state->token.empty() && exchange.path() != "/stream" && !preflight && !authorized(*state, header))
      return engine_error_reply(401, "Unauthorized local engine request.");

    if (preflight && header.find(field::access_control_request_method) != header.end()) return preflight_reply();
    auto response = route(*state, routes, exchange);
    add_cors_headers(response);
    return response;
  };
}

}  // namespace quavora::engine
