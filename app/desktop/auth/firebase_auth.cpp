#include "desktop/auth/firebase_auth.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <boost/beast/http/status.hpp>

#include "desktop/auth/form_text.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

constexpr std::string_view kInvalidUrl = "Firebase Auth URL is invalid.";
constexpr std::string_view kNotAllowed = "Firebase Auth destination is not allowed.";
constexpr std::string_view kBadMethod = "Firebase Auth method is not allowed.";
constexpr std::string_view kBodyTooLarge = "Firebase Auth request body is too large.";
constexpr std::string_view kInvalidHeader = "Firebase Auth request contains an invalid header.";

constexpr std::array<std::string_view, 7> kNeverForwarded = {"connection", "content-length", "cookie", "host",
                                                             "origin", "referer", "transfer-encoding"};

std::unexpected<std::string> reject(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// One part of a parsed URL; none when the URL has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool destination_allowed(CURLU* url, const IdentityEndpoints& endpoints) {
  if (url_part(url, CURLUPART_SCHEME) != endpoints.scheme) return false;
  const auto host = url_part(url, CURLUPART_HOST);
  if (!host) return false;
  const std::string lower = ascii_lower(*host);
  if (std::ranges::find(endpoints.hosts, lower) == endpoints.hosts.end()) return false;
  // The request goes to exactly the host that was checked.
  if (curl_url_set(url, CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK) return false;
  if (url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT) != std::to_string(endpoints.port)) return false;
  // Any user information counts, even an empty name.
  return !url_part(url, CURLUPART_USER) && !url_part(url, CURLUPART_PASSWORD) && !url_part(url, CURLUPART_OPTIONS);
}

bool is_token(std::string_view name) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool is_field_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

bool is_visible_ascii_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
  });
}

}  // namespace

std::expected<CheckedFirebaseRequest, std::string> check_firebase_request(const FirebaseAuthFetchRequest& request,
                                                                          const IdentityEndpoints& endpoints,
                                                                          const FirebaseAuthLimits& limits) {
  auto url = parse_curl_url(request.url);
  if (!url) return reject(kInvalidUrl);
  if (!destination_allowed(url->get(), endpoints)) return reject(kNotAllowed);
  if (request.method != "GET" && request.method != "POST") return reject(kBadMethod);
  if (request.body && request.body->size() > limits.max_request_body_bytes) return reject(kBodyTooLarge);

  CheckedFirebaseRequest checked{.url = std::move(*url), .headers = {}};
  for (const auto& [given_name, value] : request.headers) {
    const std::string name = ascii_lower(trim_white_space(given_name));
    if (name.empty() || std::ranges::find(kNeverForwarded, name) != kNeverForwarded.end()) continue;
    if (!is_token(name) || !is_field_value(value)) return reject(kInvalidHeader);
    const auto same = std::ranges::find(checked.headers, name, &std::pair<std::string, std::string>::first);
    if (same != checked.headers.end()) {
      same->second = value;
    } else {
      checked.headers.emplace_back(name, value);
    }
  }
  return checked;
}

std::expected<nlohmann::ordered_json, std::string> firebase_auth_fetch(const FirebaseAuthFetchRequest& request,
                                                                       const IdentityEndpoints& endpoints,
                                                                       const FirebaseAuthLimits& limits) {
  auto checked = check_firebase_request(request, endpoints, limits);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const auto reply = http_call({.method = request.method,
                                .url = checked->url.get(),
                                .headers = std::move(checked->headers),
                                .body = request.body,
                                .timeout = limits.request_timeout,
                                .max_reply_bytes = limits.max_reply_bytes});
  if (!reply) return std::unexpected(reply.error().description);

  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  if (reply->content_type && is_visible_ascii_text(*reply->content_type)) headers["content-type"] = *reply->content_type;
  nlohmann::ordered_json out;
  out["status"] = reply->status;
  out["statusText"] = status_text(reply->status);
  out["headers"] = std::move(headers);
  out["body"] = utf8_lossy(reply->body);
  return out;
}

std::string status_text(long status) {
  namespace http = boost::beast::http;
  if (status < 100 || status > 999) return {};
  const http::status code = http::int_to_status(static_cast<unsigned>(status));
  // Codes some servers use that no standard defines.
  if (code == http::status::unknown || code == http::status::connection_closed_without_response ||
      code == http::status::client_closed_request || code == http::status::network_connect_timeout_error) {
    return {};
  }
  return std::string(http::obsolete_reason(code));
}

}  // namespace quavora::app
