#include "services/soundboard_proxy.hpp"

#include <algorithm>

#include "core/app_handle.hpp"
#include "core/managed_states.hpp"
#include "core/native_engine_state.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_workers.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kSoundRoutes = "/product/sounds";
// Engine answers are small; a larger one is treated as a failed exchange.
constexpr std::size_t kAnswerLimit = 16 * 1024 * 1024;

Json failure(std::string code) { return Json{{"ok", false}, {"code", std::move(code)}}; }

// The path goes to the engine with its token, so it may not leave the sound routes.
bool is_sound_route(std::string_view path) {
  if (!path.starts_with(kSoundRoutes)) return false;
  if (path.find("..") != std::string_view::npos || path.find_first_of("?#") != std::string_view::npos) return false;
  return std::ranges::none_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::optional<EngineEndpoint> running_engine(AppHandle& app, const SoundboardProxyOptions& options) {
  if (options.engine.running) return options.engine.running(app);
  return running_engine_endpoint(*app.states().engine);
}

std::optional<EngineEndpoint> started_engine(AppHandle& app, const SoundboardProxyOptions& options) {
  auto endpoint = options.engine.ensure_running ? options.engine.ensure_running(app)
                                                : ensure_engine_running(app, *app.states().engine);
  if (!endpoint) return std::nullopt;
  return std::move(*endpoint);
}

// Sends one request to the engine: POST with `body` unless it is null, else GET.
Json forward(const EngineEndpoint& endpoint, std::string_view path, const Json& body,
             const SoundboardLimits& limits) {
  http::Request request{.url = endpoint.base_url + std::string(path),
                        .headers = {{"Authorization", "Bearer " + endpoint.token}},
                        .timeout = limits.request_timeout,
                        .connect_timeout = limits.request_timeout};
  if (!body.is_null()) {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  const auto response = soundboard_http_client().send(request, kAnswerLimit);
  if (!response) return failure("engine_not_running");
  auto parsed = parse_json_ordered(response->body);
  Json answer = parsed ? std::move(*parsed) : Json(nullptr);
  if (http::is_success(response->status)) return answer;

  const bool is_object = answer.is_object();
  const auto code = is_object ? answer.find("code") : answer.end();
  Json reply = failure(code != answer.end() && code->is_string() ? code->get<std::string>()
                       : response->status == 404                   ? std::string("engine_outdated")
                                                                   : std::string("engine_error"));
  const auto detail = is_object ? answer.find("detail") : answer.end();
  reply["detail"] = detail != answer.end() ? *detail : Json(nullptr);
  return reply;
}

std::optional<std::string> trimmed_text(const nlohmann::json& payload, std::string_view name) {
  if (!payload.is_object()) return std::nullopt;
  const auto member = payload.find(name);
  if (member == payload.end() || !member->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

SoundEngineRequest read_sound_engine_request(const nlohmann::json& payload) {
  SoundEngineRequest request;
  if (!payload.is_object()) return request;
  if (const auto path = payload.find("path"); path != payload.end() && path->is_string()) request.path = *path;
  if (const auto body = payload.find("body"); body != payload.end()) request.body = *body;
  return request;
}

SoundOutputRequest read_sound_output_request(const nlohmann::json& payload) {
  const auto reopen = payload.is_object() ? payload.find("reopenOnly") : payload.end();
  return SoundOutputRequest{.output_device = trimmed_text(payload, "outputDevice"),
                            .monitor_device = trimmed_text(payload, "monitorDevice"),
                            .reopen_only = reopen != payload.end() && reopen->is_boolean() && reopen->get<bool>()};
}

SoundPreviewRequest read_sound_preview_request(const nlohmann::json& payload) {
  return SoundPreviewRequest{.device = trimmed_text(payload, "device")};
}

SoundboardResult soundboard_request(AppHandle& app, const SoundEngineRequest& request,
                                    const SoundboardProxyOptions& options) {
  if (!request.path || !is_sound_route(*request.path)) return std::unexpected(std::string("Not a soundboard request."));
  const auto endpoint = running_engine(app, options);
  if (!endpoint) return failure("engine_not_running");
  return forward(*endpoint, *request.path, Json(request.body), options.limits);
}

Json soundboard_open_output(AppHandle& app, const SoundOutputRequest& request, const SoundboardProxyOptions& options) {
  if (!request.output_device) return failure("not_running");
  const bool reopen_only = request.reopen_only;
  const auto endpoint = reopen_only ? running_engine(app, options) : started_engine(app, options);
  if (!endpoint) return failure("engine_not_running");

  const Json devices = fetch_engine_devices(endpoint->base_url, endpoint->token);
  const std::string resolved_output = std::string(trim_white_space(output_devices(devices, *request.output_device)));
  Json monitor = nullptr;
  if (const auto& wanted = request.monitor_device) {
    std::string resolved = std::string(trim_white_space(output_devices(devices, *wanted)));
    if (resolved != resolved_output) monitor = std::move(resolved);
  }
  const Json body{{"output_device", resolved_output}, {"monitor_device", monitor}, {"reopen_only", reopen_only}};
  return forward(*endpoint, "/product/sounds/output", body, options.limits);
}

Json soundboard_preview_output(AppHandle& app, const SoundPreviewRequest& request, const SoundboardProxyOptions& options) {
  std::optional<EngineEndpoint> endpoint;
  Json device = nullptr;
  if (const auto& wanted = request.device) {
    endpoint = started_engine(app, options);
    if (!endpoint) return failure("engine_not_running");
    device = output_devices(fetch_engine_devices(endpoint->base_url, endpoint->token), *wanted);
  } else {
    endpoint = running_engine(app, options);
    if (!endpoint) return failure("engine_not_running");
  }
  return forward(*endpoint, "/product/sounds/preview", Json{{"device", device}}, options.limits);
}

}  // namespace quavora::app
