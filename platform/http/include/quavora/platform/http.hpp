#pragma once
// Blocking HTTP(S) client over libcurl. Only http and https are spoken, on redirects too. Failure
// texts say what went wrong in words the retry and classification rules look for:
//   "error sending request: ..."            no answer arrived (connection, TLS, time-out, or
//                                           bytes that are no HTTP at all)
//   "request or response body error: ..."   the answer broke off or timed out while arriving
//   "error following redirect: ..."         a redirect could not be followed
//   "... (os error N)"                      a system error, with its number
//   "... timed out ..."                     a time limit ran out
//   kCancelled                              the request's cancel flag was set
// and status_error_text() for answers whose status is not a success.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A URL parsed once by libcurl's URL parser. A request that carries one goes exactly where it
// says, so what a caller checked about it is what is used.
class ParsedUrl {
 public:
  // Any scheme; the error is the parser's text.
  static std::expected<ParsedUrl, std::string> parse(std::string_view text);

  ParsedUrl(ParsedUrl&& other) noexcept;
  ParsedUrl& operator=(ParsedUrl&& other) noexcept;
  ~ParsedUrl();

  std::optional<std::string> scheme() const;  // lower case
  std::optional<std::string> host() const;    // percent escapes decoded, case as written
  // The port named in the URL, else the scheme's default.
  std::optional<std::uint16_t> port() const;
  // A user name, password or login options, even empty ones.
  bool has_user_info() const;
  bool set_host(std::string_view host);
  std::string text() const;  // the whole URL as it is sent

 private:
  friend class Client;
  struct Handle;
  explicit ParsedUrl(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

struct ClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds request_timeout{900'000};  // the whole exchange, body included
  long max_redirects = 5;
  // False: a redirect answer comes back as it is.
  bool follow_redirects = true;
  // Proxies from the environment (http_proxy, https_proxy, all_proxy, no_proxy); false turns
  // every proxy off, whatever the environment says.
  bool use_system_proxy = true;
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"; a GET may carry a body too
  std::string url;
  const ParsedUrl* parsed_url = nullptr;  // when given, the request goes there and `url` is unused
  Headers headers;
  std::optional<std::string> body;  // sent as given; the headers say what it is
  std::optional<std::chrono::milliseconds> timeout;          // replaces the client's request limit
  std::optional<std::chrono::milliseconds> connect_timeout;  // replaces the client's connect limit
  // Set (by another thread) to end the exchange: looked at while bytes arrive and at least once a
  // second while none do; the result is then kCancelled.
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::string_view kCancelled = "the request was cancelled";

struct ResponseHead {
  long status = 0;
  Headers headers;  // of the final answer, names as sent, in order

  // The first value of a header, the name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response : ResponseHead {
  std::string body;
};

class Client {
 public:
  explicit Client(ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole body, at most `body_limit` bytes.
  std::expected<Response, std::string> send(const Request& request, std::size_t body_limit = kDefaultBodyLimit) const;

  // Sends the request and hands the answer over as it arrives: `on_head` once the final answer's
  // header is complete, then `on_data` for each piece of the body. A handler that returns an
  // error ends the exchange, and that error is the result.
  using HeadHandler = std::function<std::expected<void, std::string>(const ResponseHead&)>;
  using DataHandler = std::function<std::expected<void, std::string>(std::span<const char>)>;
  std::expected<ResponseHead, std::string> stream(const Request& request, const HeadHandler& on_head,
                                                  const DataHandler& on_data) const;

  const ClientSettings& settings() const { return settings_; }

  static constexpr std::size_t kDefaultBodyLimit = 64 * 1024 * 1024;

 private:
  struct Pool;
  ClientSettings settings_;
  std::unique_ptr<Pool> pool_;  // idle transfer handles, each with its open connections
};

bool is_success(long status);

// The route of a test deployment to the stand-ins of the product's services: from the call on,
// every request of every client except those to this machine goes through `proxy` (an http://
// origin), and TLS peers are checked against `authority_pem` alone. Only a test deployment's
// executable calls this, once, before its first request; the shipped application never does.
struct TestServicesRoute {
  std::string proxy;
  std::string authority_pem;
};
void use_test_services(TestServicesRoute route);

// The standard reason phrase of a status ("Not Found"), or empty when the status has none.
std::string reason_phrase(long status);

// "HTTP status client error (404 Not Found)" for 400 to 499, "HTTP status server error (503
// Service Unavailable)" for 500 to 599, "HTTP status 302 Found" otherwise.
std::string status_error_text(long status);

}  // namespace quavora::http
