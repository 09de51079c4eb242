#include "server/http_server.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <array>
#include <limits>

#include "quavora/common/log.hpp"

namespace quavora::engine::http {

using asio::ip::tcp;

struct HttpServer::Connection {
  tcp::socket socket;
  NamedThread thread;
  bool idle = false;               // waiting for the next request (guarded by the server mutex)
  bool upgraded = false;           // a long-lived session owns the socket (guarded by the server mutex)
  std::atomic<bool> done = false;  // the thread has finished its work
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
};

Exchange::Exchange(tcp::socket& socket, beast::flat_buffer& buffer,
                   bhttp::request_parser<bhttp::empty_body>& header_parser)
    : socket_(socket),
      buffer_(buffer),
      header_parser_(header_parser),
      header_(header_parser.get().base()),
      no_body_(header_parser.is_done()),
      keep_alive_(header_parser.get().keep_alive()) {}

std::string_view Exchange::path() const {
  const std::string_view target = header().target();
  return target.substr(0, target.find('?'));
}

std::string_view Exchange::query() const {
  const std::string_view target = header().target();
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::expected<std::string, BodyReadError> Exchange::read_body(std::uint64_t limit) {
  if (body_read_ || body_failed_) return std::unexpected(BodyReadError{false, "body already read"});
  bhttp::request_parser<bhttp::string_body> parser(std::move(header_parser_));
  // The parser checks a declared length against its limit only while reading the header.
  if (const auto length = parser.content_length(); length && *length > limit) {
    body_failed_ = true;
    return std::unexpected(BodyReadError{true, "length limit exceeded"});
  }
  parser.body_limit(limit);
  beast::error_code ec;
  if (!parser.is_done()) bhttp::read(socket_, buffer_, parser, ec);
  if (ec) {
    body_failed_ = true;
    if (ec == bhttp::error::body_limit) return std::unexpected(BodyReadError{true, "length limit exceeded"});
    return std::unexpected(BodyReadError{false, ec.message()});
  }
  body_read_ = true;
  return std::move(parser.release().body());
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)), acceptor_(context_) {}

HttpServer::~HttpServer() {
  stop();
  shut_down_connections();
  for (auto& conn : connections_) conn->thread.join();
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const std::string& host, std::uint16_t port,
                                                                         Handler handler) {
  std::unique_ptr<HttpServer> server(new HttpServer(std::move(handler)));
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(std::string("could not resolve to any address"));
  const tcp::endpoint endpoint(address, port);
  auto& acceptor = server->acceptor_;
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected(ec.message());
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return std::unexpected(ec.message());
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected(ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return std::unexpected(ec.message());
  return server;
}

std::uint16_t HttpServer::port() const {
  beast::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void HttpServer::run() {
  accept_next();
  context_.run();
  shut_down_connections();
  for (auto& conn : connections_) conn->thread.join();
  connections_.clear();
}

void HttpServer::stop() {
  asio::post(context_, [this] {
    beast::error_code ec;
    acceptor_.close(ec);
    shut_down_connections();
  });
}

void HttpServer::accept_next() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) start_connection(std::move(socket));
    reap_finished();
    accept_next();
  });
}

void HttpServer::start_connection(tcp::socket socket) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  auto conn = std::make_unique<Connection>(std::move(socket));
  Connection* raw = conn.get();
  auto thread = NamedThread::spawn("quavora-http", [this, raw] { serve_connection(*raw); });
  if (!thread) {
    log::line("could not start a connection thread: " + thread.error());
    return;
  }
  conn->thread = std::move(*thread);
  connections_.push_back(std::move(conn));
}

void HttpServer::reap_finished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& conn : finished) conn->thread.join();
}

void HttpServer::shut_down_connections() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (auto& conn : connections_) {
    // A connection whose next request has already arrived is served before it closes.
    int pending = 0;
    const int fd = conn->socket.native_handle();
    if (conn->upgraded || (conn->idle && (::ioctl(fd, FIONREAD, &pending) != 0 || pending == 0)))
      ::shutdown(fd, SHUT_RDWR);
  }
}

namespace {

constexpr std::uint64_t kMaxDiscardBytes = 64 * 1024 * 1024;

void write_response(tcp::socket& socket, Response& response, bool head, beast::error_code& ec) {
  response.prepare_payload();
  if (!head) {
    bhttp::write(socket, response, ec);
    return;
  }
  bhttp::response_serializer<bhttp::string_body> serializer(response);
  bhttp::write_header(socket, serializer, ec);
}

// After answering a request whose body was left unread (a rejection), read what the client
// still sends for a short while before closing, so the close does not reset the connection
// and destroy the answer on its way. Plain recv(2): Asio's blocking read waits on after the
// receive time-out.
void discard_unread_body(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  const timeval timeout{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::array<char, 64 * 1024> scratch;
  std::uint64_t total = 0;
  while (total < kMaxDiscardBytes) {
    const ssize_t n = ::recv(socket.native_handle(), scratch.data(), scratch.size(), 0);
    if (n <= 0) break;  // the end, an error or the time-out
    total += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

void HttpServer::serve_connection(Connection& conn) {
  beast::flat_buffer buffer;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      conn.idle = true;
    }
    bhttp::request_parser<bhttp::empty_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // each route sets its own
    beast::error_code ec;
    bhttp::read_header(conn.socket, buffer, parser, ec);
    {
      std::lock_guard lock(mutex_);
      conn.idle = false;
    }
    if (ec) break;

    Exchange exchange(conn.socket, buffer, parser);
    const bool head = exchange.header().method() == bhttp::verb::head;
    const bool keep_alive = exchange.keep_alive();
    Response response;
    try {
      response = handler_(exchange);
    } catch (const std::exception& e) {
      // A handler that fails ends its request without a reply.
      log::line(std::string("request ended without a reply: ") + e.what());
      break;
    }
    if (auto session = exchange.take_upgrade()) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        conn.upgraded = true;
      }
      session(conn.socket, buffer);
      break;
    }
    response.version(exchange.header().version());
    const bool reuse = keep_alive && exchange.reusable();
    response.keep_alive(reuse);
    write_response(conn.socket, response, head, ec);
    if (!ec && !exchange.reusable()) discard_unread_body(conn.socket);
    if (ec || !reuse) break;
  }
  beast::error_code ignored;
  conn.socket.shutdown(tcp::socket::shutdown_both, ignored);
  conn.socket.close(ignored);
  conn.done = true;
}

}  // namespace quavora::engine::http
