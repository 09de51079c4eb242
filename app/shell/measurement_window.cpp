#include "shell/measurement_window.hpp"

#include <algorithm>

#include "core/app_handle.hpp"

namespace quavora::app::shell {
namespace {

constexpr std::string_view kDocument =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Measurement</title>"
    "<script type=\"module\" src=\"/measurement.js\"></script></head><body></body></html>";
constexpr std::string_view kInvalidConfiguration = "Invalid measurement configuration";
constexpr std::size_t kMaxClientIdBytes = 80;
constexpr std::size_t kMaxAppVersionBytes = 40;

// The analytics service's origins: its tag loader, and the endpoints of its configuration,
// installations, performance logging and collection. Deployment values.
constexpr std::string_view kTagLoader = "https://www.googletagmanager.com";
constexpr std::string_view kServiceEndpoints[] = {
    "https://firebase.googleapis.com",          "https://firebaseinstallations.googleapis.com",
    "https://firebaselogging-pa.googleapis.com", "https://*.google-analytics.com",
    "https://*.analytics.google.com",
};
constexpr std::string_view kCollection[] = {"https://*.google-analytics.com", "https://*.analytics.google.com"};

bool is_script_path(std::string_view path) {
  if (path == "measurement.js") return true;
  if (!path.starts_with("assets/") || !path.ends_with(".js") || path.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(path, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '_' || c == '.';
  });
}

PageResponse respond(int status, std::string content_type, std::string body) {
  return PageResponse{.status = status,
                      .content_type = std::move(content_type),
                      .body = std::move(body),
                      .policy = measurement_policy(),
                      .headers = {{"Permissions-Policy", "microphone=(), camera=(), geolocation=()"},
                                  {"X-Content-Type-Options", "nosniff"}}};
}

Outcome fail(std::string_view text) { return std::unexpected(std::string(text)); }

// On the main thread, so that two starts never race to create the window.
Outcome open_or_resync(AppHandle& app, const OpenWindow& open, Bootstrap bootstrap) {
  if (const auto window = app.window(kMeasurementLabel)) {
    // The page keeps the bootstrap it was made with.
    if (auto sent = window->evaluate_script("window.__resyncMeasurement?.();"); !sent) return fail(sent.error());
    return Answer(Json(nullptr));
  }
  bootstrap.platform = kMeasurementPlatform;
  bootstrap.development = false;
  if (bootstrap.client_id.size() > kMaxClientIdBytes || bootstrap.app_version.size() > kMaxAppVersionBytes) {
    return fail(kInvalidConfiguration);
  }
  std::string json;
  try {
    json = serialize_bootstrap(bootstrap);
  } catch (const nlohmann::json::exception&) {
    return fail(kInvalidConfiguration);
  }
  const WebviewSpec spec{.label = std::string(kMeasurementLabel),
                         .url = std::string(kMeasurementUrl),
                         .title = "Measurement",
                         .visible = false,
                         .init_script = "window.__MEASUREMENT_BOOTSTRAP__ = " + json + ";"};
  if (auto opened = open(spec); !opened) return fail(opened.error());
  return Answer(Json(nullptr));
}

}  // namespace

std::string measurement_policy() {
  std::string connect;
  for (const auto endpoint : kServiceEndpoints) connect += " " + std::string(endpoint);
  std::string images;
  for (const auto origin : kCollection) images += " " + std::string(origin);
  return "default-src 'none'; script-src 'self' " + std::string(kTagLoader) + "; connect-src" + connect + " " +
         std::string(kTagLoader) + "; img-src" + images +
         "; style-src 'none'; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

PageResponse measurement_response(const SchemeRequest& request,
                                  const std::function<std::optional<PageFile>(std::string_view path)>& find_page) {
  std::string_view path = request.path;
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  if (request.label == kMeasurementLabel) {
    if (path.empty()) return respond(200, "text/html", std::string(kDocument));
    if (is_script_path(path)) {
      if (auto file = find_page("/" + std::string(path))) {
        return respond(200, std::move(file->content_type), std::move(file->bytes));
      }
    }
  }
  return respond(404, "text/plain", "");
}

void plug_measurement_commands(CommandTable& table, OpenWindow open) {
  table.plug("desktop_measurement_start", [open = std::move(open)](Invocation call) {
    AppHandle& app = call.app;
    // Dropped unrun when the application has ended: the call is then rejected as unanswered.
    (void)app.post_to_main([&app, open, bootstrap = call.args.get<Bootstrap>("bootstrap"),
                            responder = std::move(call.responder)]() mutable {
      responder.answer(open_or_resync(app, open, std::move(bootstrap)));
    });
  });
}

}  // namespace quavora::app::shell
