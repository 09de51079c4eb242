#pragma once
// A blocking HTTP/1.1 client for tests, one connection per request.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavora::testsupport {

struct HttpResult {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // The first value of a header (name in any case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, duplicates allowed
  std::string body;
  bool host_header = true;  // adds Host: 127.0.0.1:port unless a Host is given
};

// Throws std::runtime_error when the exchange fails at the transport level.
HttpResult http_request(std::uint16_t port, const HttpRequest& request);

// Sends bytes as they are and returns everything the server sends until it closes.
std::string raw_exchange(std::uint16_t port, std::string_view bytes);

}  // namespace quavora::testsupport
