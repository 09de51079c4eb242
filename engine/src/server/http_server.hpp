#pragma once
// The engine's HTTP/1.1 server. Connections are served asynchronously on a few I/O threads, each
// connection on a strand of its own; handlers, which may block (device opens, joins, the model
// lock), run on a pool of worker threads once the request's body is in, unless a route's attempt
// answers on the I/O thread without waiting. Every wait has a deadline, connections are capped,
// and stop() ends the server within a short grace period whatever the clients do.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quavora::engine::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace asio = boost::asio;

using Header = bhttp::request_header<>;
using Response = bhttp::response<bhttp::string_body>;

struct ServerLimits {
  // Connections at once, further bounded by the open-file limit. At the cap a connection waiting
  // for a request is closed to make room (the oldest incomplete head first, else the one idle
  // longest); when every connection is busy with a request or a session, the new one is refused
  // with 503.
  std::size_t max_connections = 1'024;
  std::size_t io_threads = 2;
  std::size_t worker_threads = 128;                  // handlers running at once
  std::chrono::milliseconds worker_idle{10'000};     // a worker thread idle this long ends
  std::chrono::milliseconds idle_timeout{30'000};    // for the first byte of a request
  std::chrono::milliseconds head_timeout{10'000};    // from that byte to the end of the head
  std::chrono::milliseconds body_timeout{60'000};    // for the whole body
  std::chrono::milliseconds write_timeout{10'000};   // for each write
  std::chrono::milliseconds linger_timeout{1'000};   // reading what a client still sends after its last reply
  std::chrono::milliseconds shutdown_grace{2'000};   // for requests in progress once stop() is called
};

struct BodyReadError {
  bool too_large = false;  // over the limit
  std::string text;        // the transport's text otherwise
};

// A connection taken over by a long-lived session (a WebSocket). The session keeps it alive by
// holding it; the server still counts it and closes it when it stops.
class Upgraded {
 public:
  virtual ~Upgraded() = default;
  // On the connection's strand, which is the stream's executor.
  virtual beast::tcp_stream& stream() = 0;
  virtual const ServerLimits& limits() const = 0;
  // Runs `job` on a worker thread.
  virtual void run_blocking(std::move_only_function<void()> job) = 0;
};

using Upgrade = std::move_only_function<void(std::shared_ptr<Upgraded>)>;

// One request as its handler sees it: the head, and the body when the route read one.
class Exchange {
 public:
  Exchange(Header header, std::expected<std::string, BodyReadError> body)
      : header_(std::move(header)), body_(std::move(body)) {}

  const Header& header() const { return header_; }
  std::string_view path() const;   // target without the query
  std::string_view query() const;  // after '?', empty when none
  // Empty when the route reads no body.
  std::expected<std::string, BodyReadError>& body() { return body_; }

  // Instead of sending the handler's response, hands the connection to `session`, which answers
  // the upgrade itself.
  void upgrade(Upgrade session) { upgrade_ = std::move(session); }
  Upgrade take_upgrade() { return std::exchange(upgrade_, nullptr); }

 private:
  Header header_;
  std::expected<std::string, BodyReadError> body_;
  Upgrade upgrade_;
};

// What the server does with a request once its head is in: read the body up to a limit (or not
// at all), then let `respond` answer on a worker thread.
struct Plan {
  std::optional<std::uint64_t> body_limit;
  std::move_only_function<Response(Exchange&)> respond;
  bool immediate = false;  // `respond` only hands over a finished response: it runs on the I/O thread
  // Tried on the I/O thread before `respond` goes to a worker: answers when it can without
  // waiting (no lock held elsewhere), or gives up with nothing.
  std::move_only_function<std::optional<Response>(Exchange&)> attempt;
};

// A plan that reads no body and answers `response`.
Plan answer(Response response);

// Chooses the plan; runs on an I/O thread, so it must not block.
using Router = std::function<Plan(const Header&)>;

// A text/plain; charset=utf-8 response.
Response text_response(unsigned status, std::string_view text);

struct ServerCore;

class HttpServer {
 public:
  // Binds host:port (address reuse on); the error is the system's text.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind(const std::string& host, std::uint16_t port,
                                                                      Router router, const ServerLimits& limits = {});
  // Waits for the handlers still running.
  ~HttpServer();

  std::uint16_t port() const;
  asio::io_context& context();
  // Connections open now, sessions included.
  std::size_t connection_count() const;

  // Serves until stop() and then until every connection has closed, at most the grace period.
  void run();
  // Stops accepting, closes idle connections and lets requests in progress finish. Thread-safe.
  void stop();

 private:
  explicit HttpServer(std::unique_ptr<ServerCore> core);
  std::unique_ptr<ServerCore> core_;
};

}  // namespace quavora::engine::http
