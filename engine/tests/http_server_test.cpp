// The HTTP server in process with a small router and shrunk limits: each deadline, the connection
// cap, and a stop that lets requests in progress finish and ends the rest.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <atomic>
#include <future>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "server/blocking_pool.hpp"
#include "server/http_server.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/slow_clients.hpp"

namespace quavora::engine::http {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using testsupport::eventually;

constexpr auto kLong = std::chrono::milliseconds(60'000);
constexpr auto kShort = std::chrono::milliseconds(100);
constexpr std::size_t kBigBody = 8 * 1024 * 1024;  // more than the socket buffers hold

ServerLimits limits_with(std::chrono::milliseconds ServerLimits::*deadline, std::chrono::milliseconds value) {
  ServerLimits limits{.idle_timeout = kLong,
                      .head_timeout = kLong,
                      .body_timeout = kLong,
                      .write_timeout = kLong,
                      .linger_timeout = kShort};
  if (deadline != nullptr) limits.*deadline = value;
  return limits;
}

// /hello answers at once, /echo reads a body, /big answers kBigBody bytes, /wait answers once
// the test releases it and /try answers on the I/O thread unless the test says it would wait.
class TestServer {
 public:
  explicit TestServer(const ServerLimits& limits) {
    auto bound = HttpServer::bind("127.0.0.1", 0, [this](const Header& header) { return plan(header); }, limits);
    if (!bound) throw std::runtime_error(bound.error());
    server_ = std::move(*bound);
    serving_ = std::async(std::launch::async, [this] { server_->run(); });
  }
  ~TestServer() {
    release();
    server_->stop();
    serving_.wait();
  }

  HttpServer& operator*() { return *server_; }
  HttpServer* operator->() { return server_.get(); }
  std::future<void>& serving() { return serving_; }
  // Handlers of /wait that are waiting now.
  int waiting() const { return waiting_; }
  void release() {
    std::call_once(released_once_, [this] { release_.set_value(); });
  }

 private:
  Plan plan(const Header& header) {
    const std::string_view target = header.target();
    if (target == "/echo") {
      return Plan{1024 * 1024, [](Exchange& exchange) {
                    return text_response(200, exchange.body() ? std::to_string(exchange.body()->size()) : "failed");
                  }};
    }
    if (target == "/big") return Plan{std::nullopt, [](Exchange&) { return text_response(200, std::string(kBigBody, 'b')); }};
    if (target == "/wait") {
      return Plan{std::nullopt, [this](Exchange&) {
                    ++waiting_;
                    released_.wait();
                    --waiting_;
                    return text_response(200, "released");
                  }};
    }
    if (target == "/try") {
      Plan plan{std::nullopt, [](Exchange&) { return text_response(200, "worker"); }};
      plan.attempt = [this](Exchange&) -> std::optional<Response> {
        if (attempt_would_wait) return std::nullopt;
        return text_response(200, "attempt");
      };
      return plan;
    }
    return Plan{std::nullopt, [](Exchange&) { return text_response(200, "hello"); }};
  }

 public:
  std::atomic<bool> attempt_would_wait = false;

 private:
  std::atomic<int> waiting_ = 0;
  std::once_flag released_once_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::unique_ptr<HttpServer> server_;
  std::future<void> serving_;
};

class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0) {
    socket_.open(tcp::v4());
    if (receive_buffer > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  // Everything until the server closes; nullopt when it is still open after the guard.
  std::optional<std::string> read_to_end(std::chrono::milliseconds guard = 20s) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (char chunk[16 * 1024];;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{.fd = socket_.native_handle(), .events = POLLIN};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      if (n <= 0) return received;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next response of a kept-alive connection (head and a body of Content-Length bytes).
  std::string read_response() {
    std::string text;
    char c;
    while (!text.ends_with("\r\n\r\n") && ::recv(socket_.native_handle(), &c, 1, 0) == 1) text += c;
    const auto at = text.find("Content-Length: ");
    std::size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
    for (; length > 0 && ::recv(socket_.native_handle(), &c, 1, 0) == 1; --length) text += c;
    return text;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
};

const std::string kHello = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(HttpServerLimits, EveryWaitHasADeadline) {
  const struct {
    const char* what;
    std::chrono::milliseconds ServerLimits::*deadline;
    std::string sent;
    int receive_buffer = 0;
  } cases[] = {
      {"no request at all", &ServerLimits::idle_timeout, ""},
      {"idle after a reply", &ServerLimits::idle_timeout, kHello},
      {"half a head", &ServerLimits::head_timeout, "GET /hello HTTP/1.1\r\nHo"},
      {"half a body", &ServerLimits::body_timeout,
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nab"},
      {"a reply never read", &ServerLimits::write_timeout, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server(limits_with(c.deadline, kShort));
    Client client(server->port(), c.receive_buffer);
    client.send(c.sent);
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 0; })) << "the connection stayed open";
    const auto received = client.read_to_end();
    ASSERT_TRUE(received.has_value());
    if (c.deadline == &ServerLimits::write_timeout) {
      EXPECT_LT(received->size(), kBigBody);
    }
  }
  // The other deadlines leave a connection that keeps to them alone.
  TestServer server(limits_with(nullptr, kShort));
  Client client(server->port());
  client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nab");
  EXPECT_TRUE(client.read_response().ends_with("\r\n\r\n2"));
  client.send(kHello);
  EXPECT_TRUE(client.read_response().ends_with("hello"));
  EXPECT_EQ(server->connection_count(), 1u);
}

TEST(HttpServerLimits, AtTheCapIdleConnectionsMakeRoomAndBusyOnesRefuse) {
  ServerLimits limits = limits_with(nullptr, kShort);
  limits.max_connections = 2;
  TestServer server(limits);
  {
    Client first(server->port());
    Client second(server->port());
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 2; }));
    Client third(server->port());
    third.send(kHello);
    EXPECT_TRUE(third.read_response().ends_with("hello"));
    EXPECT_TRUE(first.read_to_end().has_value()) << "the oldest idle connection was not closed";
  }
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 0; }));
  Client first(server->port());
  Client second(server->port());
  first.send("GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  second.send("GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return server.waiting() == 2; }));
  Client refused(server->port());
  const auto reply = refused.read_to_end();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << *reply;
  EXPECT_TRUE(reply->ends_with("The server has too many connections open.")) << *reply;
}

TEST(HttpServerLimits, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  ServerLimits limits = limits_with(nullptr, kShort);
  limits.max_connections = 3;
  TestServer server(limits);
  // Heads that trickle in hold their connections no longer than idle ones: the oldest goes first,
  // even when a newer connection has sent nothing yet.
  Client slow_head(server->port());
  slow_head.send("GET /hel");
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
  Client idle(server->port());
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 2; }));
  Client other_head(server->port());
  other_head.send("G");
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 3; }));
  Client legitimate(server->port());
  legitimate.send(kHello);
  EXPECT_TRUE(legitimate.read_response().ends_with("hello"));
  EXPECT_TRUE(slow_head.read_to_end().has_value()) << "the oldest incomplete head was not closed";
}

TEST(HttpServerLimits, ACrowdOfSlowHeadsOverTheCapLocksNobodyOut) {
  ServerLimits limits = limits_with(nullptr, kShort);
  limits.max_connections = 16;
  TestServer server(limits);
  // It trickles heads and reconnects whenever it is cut; every legitimate request is still
  // answered while it runs.
  {
    testsupport::SlowClients crowd({.port = server->port(),
                                    .connections = 24,
                                    .head = "GET /hello HTTP/1.1\r\nX-Slow: ",
                                    .byte_interval = std::chrono::milliseconds(20)});
    ASSERT_TRUE(eventually([&] { return crowd.cut() >= 24; }));
    for (int i = 0; i < 10; ++i) {
      Client client(server->port());
      client.send(kHello);
      EXPECT_TRUE(client.read_response().ends_with("hello")) << i;
    }
    EXPECT_GT(crowd.trickling(), 0u);  // the crowd was still at it
  }
  EXPECT_TRUE(eventually([&] { return server->connection_count() == 0; }));
}

TEST(HttpServerAttempt, AnAttemptThatWouldWaitLeavesTheRequestToAWorker) {
  TestServer server(limits_with(nullptr, kShort));
  Client client(server->port());
  const std::string request = "GET /try HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  client.send(request);
  EXPECT_TRUE(client.read_response().ends_with("attempt"));
  server.attempt_would_wait = true;
  client.send(request);
  EXPECT_TRUE(client.read_response().ends_with("worker"));
  server.attempt_would_wait = false;
  client.send(request + request);  // pipelined, on the same connection
  EXPECT_TRUE(client.read_response().ends_with("attempt"));
  EXPECT_TRUE(client.read_response().ends_with("attempt"));
}

TEST(HttpServerWorkers, AWorkerLeftIdleEnds) {
  BlockingPool pool(8, "test-worker", std::chrono::milliseconds(50));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running = 0;
  for (int i = 0; i < 6; ++i) {
    pool.post([&] {
      ++running;
      released.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return running == 6; }));
  EXPECT_EQ(pool.thread_count(), 6u);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  // Work after that starts a thread again.
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

TEST(HttpServerStop, RequestsInProgressFinishAndIdleConnectionsCloseAtOnce) {
  ServerLimits limits = limits_with(nullptr, kShort);
  limits.shutdown_grace = kLong;
  TestServer server(limits);
  Client idle(server->port());
  Client waiting(server->port());
  waiting.send("GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return server.waiting() == 1; }));
  // A handler that blocks holds a worker, not the server.
  Client other(server->port());
  other.send(kHello);
  EXPECT_TRUE(other.read_response().ends_with("hello"));

  server->stop();
  EXPECT_TRUE(idle.read_to_end().has_value());
  EXPECT_TRUE(other.read_to_end().has_value());
  server.release();
  const auto reply = waiting.read_to_end();
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->find("Connection: close\r\n"), std::string::npos) << *reply;
  EXPECT_TRUE(reply->ends_with("released"));
  EXPECT_EQ(server.serving().wait_for(20s), std::future_status::ready);
}

TEST(HttpServerStop, TheGracePeriodEndsWhatClientsHoldOpen) {
  ServerLimits limits = limits_with(nullptr, kShort);
  limits.shutdown_grace = std::chrono::milliseconds(200);
  TestServer server(limits);
  Client half_body(server->port());
  half_body.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nab");
  Client unread(server->port(), 4096);
  unread.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return server->connection_count() == 2; }));
  server->stop();
  EXPECT_EQ(server.serving().wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace quavora::engine::http
