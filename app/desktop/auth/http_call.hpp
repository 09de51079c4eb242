#pragma once
// One request with a fresh libcurl handle, for the sign-in exchange and the identity proxy:
// a total time-out, no redirects, a bounded reply body.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct Curl_URL CURLU;

namespace quavora::app {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const;
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The text parsed by libcurl's URL parser (any scheme), or the parser's error text.
std::expected<CurlUrl, std::string> parse_curl_url(std::string_view text);

// 127.0.0.0/8, [::1] or "localhost".
bool is_loopback_host(std::string_view host);

struct HttpCallRequest {
  std::string method;
  CURLU* url = nullptr;  // sent exactly as parsed
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};
  std::size_t max_reply_bytes = 0;
};

struct HttpCallReply {
  long status = 0;
  std::optional<std::string> content_type;  // the first Content-Type field, raw
  std::string body;
};

struct HttpCallFailure {
  bool reading_body = false;  // the status line had arrived
  std::string description;
};

// Sends the request; only http and https, never through a proxy to a loopback host. libcurl
// adds no Content-Type or Expect of its own. The failure says what the client met, never the
// URL or a body.
std::expected<HttpCallReply, HttpCallFailure> http_call(const HttpCallRequest& request);

}  // namespace quavora::app
