#pragma once
// A small HTTP/1.1 server: one thread per connection, so a handler that blocks (device
// opens, joins, the model lock) never stalls other connections. Graceful stop: no new
// connections, idle keep-alive connections are closed, requests in progress finish.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "quavora/common/named_thread.hpp"

namespace quavora::engine::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace asio = boost::asio;

using Header = bhttp::request_header<>;
using Response = bhttp::response<bhttp::string_body>;

struct BodyReadError {
  bool too_large = false;  // over the limit
  std::string text;        // the transport's text otherwise
};

// One request on its connection: the header, and the body read on demand.
class Exchange {
 public:
  Exchange(asio::ip::tcp::socket& socket, beast::flat_buffer& buffer,
           bhttp::request_parser<bhttp::empty_body>& header_parser);

  const Header& header() const { return header_; }
  bool keep_alive() const { return keep_alive_; }
  std::string_view path() const;   // target without the query
  std::string_view query() const;  // after '?', empty when none

  // Reads the whole body, refusing more than `limit` bytes. At most once.
  std::expected<std::string, BodyReadError> read_body(std::uint64_t limit);

  // Whether the connection is still in step with the next request.
  bool reusable() const { return body_read_ || (!body_failed_ && no_body_); }

  // Hands the connection to `session` once the handler returns (its response is not sent): the
  // session answers the upgrade itself and owns the socket until it returns; then it closes.
  using Upgrade = std::function<void(asio::ip::tcp::socket& socket, beast::flat_buffer& buffer)>;
  void upgrade(Upgrade session) { upgrade_ = std::move(session); }
  Upgrade take_upgrade() { return std::exchange(upgrade_, nullptr); }

 private:
  asio::ip::tcp::socket& socket_;
  beast::flat_buffer& buffer_;
  bhttp::request_parser<bhttp::empty_body>& header_parser_;
  Header header_;  // kept: the parser moves on when the body is read
  bool no_body_ = false;
  bool keep_alive_ = false;
  bool body_read_ = false;
  bool body_failed_ = false;
  Upgrade upgrade_;
};

using Handler = std::function<Response(Exchange&)>;

class HttpServer {
 public:
  // Binds host:port (address reuse on); the error is the system's text.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind(const std::string& host, std::uint16_t port,
                                                                      Handler handler);
  ~HttpServer();

  std::uint16_t port() const;
  asio::io_context& context() { return context_; }

  // Serves until stop(); then waits for every connection to end.
  void run();
  // Thread-safe; may be called more than once.
  void stop();

 private:
  struct Connection;
  HttpServer(Handler handler);
  void accept_next();
  void start_connection(asio::ip::tcp::socket socket);
  void serve_connection(Connection& conn);
  void reap_finished();
  void shut_down_connections();

  Handler handler_;
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;  // guards connections_ and the idle/stopping handshake
  bool stopping_ = false;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace quavora::engine::http
