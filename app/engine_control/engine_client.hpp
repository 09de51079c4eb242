#pragma once
// Requests to the engine child and the two HTTP clients of the application: the shared one for
// the product's services (proxies from the environment apply) and the local one for the engine
// on 127.0.0.1 (never through a proxy, so the engine's token stays on the machine).
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/native_engine_state.hpp"
#include "quavora/platform/http.hpp"

namespace quavora::app {

// The settings both clients are built with: "Quavora-Live/2", the connect and request limits,
// at most 5 redirects.
http::ClientSettings http_client_settings(const EngineControlLimits& limits, bool use_system_proxy);

// Built on first use, then shared by every thread.
const http::Client& shared_http_client();
const http::Client& local_engine_http_client();

using EngineResult = std::expected<nlohmann::ordered_json, std::string>;

// One request to the engine with its bearer token: "POST" or (any other method text) GET, an
// optional JSON or byte body, extra headers. GET or POST "/product/status" is limited to
// `product_status_timeout`, every other path to `http_request_timeout`. A 2xx answer gives its
// JSON; other answers give their `detail` or `error` text, or "Quavora Engine request failed.";
// a body that is not JSON gives "Quavora Engine returned an unreadable response (HTTP N).";
// transport failures give the client's text.
EngineResult engine_request(const EngineEndpoint& endpoint, std::string_view path, std::string_view method,
                            const std::optional<nlohmann::ordered_json>& json_body,
                            const std::optional<std::string>& byte_body, const http::Headers& extra_headers = {},
                            const EngineControlLimits& limits = {});

// The recorded endpoint, without a request.
std::optional<EngineEndpoint> running_engine_endpoint(const NativeEngineState& state);

// The recorded endpoint when GET "/health" answers 2xx with JSON; none otherwise.
std::optional<EngineEndpoint> engine_health(const NativeEngineState& state);

// The `devices` member of GET base_url + "/devices", or null when the request fails, the body
// is not JSON or the member is absent. The status is not looked at.
nlohmann::ordered_json fetch_engine_devices(std::string_view base_url, std::string_view token,
                                            const EngineControlLimits& limits = {});

// The `id` of the first output device (positive integer `maxOutputChannels`) whose `id` or
// `name` is `wanted`; `wanted` unchanged when none matches.
std::string output_devices(const nlohmann::ordered_json& devices, std::string_view wanted);

// Re-sends the stored level settings (POST "/product/levels") unless they are empty; the
// outcome is ignored.
void push_levels_to_engine(const NativeEngineState& state, const EngineEndpoint& endpoint);

// Parses JSON keeping member order; a repeated member name is an error.
std::expected<nlohmann::ordered_json, std::string> parse_json_ordered(std::string_view text);

}  // namespace quavora::app
