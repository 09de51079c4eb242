#include "desktop/auth/firebase_auth.hpp"

#include <algorithm>
#include <array>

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

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool destination_allowed(http::ParsedUrl& url, const IdentityEndpoints& endpoints) {
  if (url.scheme() != endpoints.scheme) return false;
  const auto host = url.host();
  if (!host) return false;
  const std::string lower = ascii_lower(*host);
  if (std::ranges::find(endpoints.hosts, lower) == endpoints.hosts.end()) return false;
  // The request goes to exactly the host that was checked.
  if (!url.set_host(lower)) return false;
  // Any user information counts, even an empty name.
  return url.port() == endpoints.port && !url.has_user_info();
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
  auto url = http::ParsedUrl::parse(request.url);
  if (!url) return reject(kInvalidUrl);
  if (!destination_allowed(*url, endpoints)) return reject(kNotAllowed);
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
  const http::Client client(single_call_settings(limits.request_timeout, checked->url.host().value_or("")));
  const auto reply = client.send({.method = request.method,
                                  .parsed_url = &checked->url,
                                  .headers = std::move(checked->headers),
                                  .body = request.body},
                                 limits.max_reply_bytes);
  if (!reply) return std::unexpected(reply.error());

  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  const auto content_type = reply->header("content-type");
  if (content_type && is_visible_ascii_text(*content_type)) headers["content-type"] = *content_type;
  nlohmann::ordered_json out;
  out["status"] = reply->status;
  out["statusText"] = http::reason_phrase(reply->status);
  out["headers"] = std::move(headers);
  out["body"] = utf8_lossy(reply->body);
  return out;
}

}  // namespace quavora::app
