#pragma once
// A FakeApp with the local API's methods and shrunk limits, and a raw-socket client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>

#include "core/backend_events.hpp"
#include "quavora/testsupport/loopback.hpp"
#include "core/native_api_state.hpp"
#include "desktop/settings_store.hpp"
#include "service_fixture.hpp"
#include "services/api_broadcast.hpp"
#include "services/local_api.hpp"

namespace quavora::app::testing {

using nlohmann::json;

constexpr std::string_view kKey = "secret-key";

inline std::uint16_t free_port() { return testsupport::free_loopback_port(); }

// A client connection; -1 when nothing listens. Reads give up after 20 s, so a broken test ends.
inline int connect_to(std::uint16_t port) { return testsupport::connect_loopback(port, 20); }

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// Reads until the peer closes, or until `until` appears in what was read.
inline std::string read_reply(int fd, std::string_view until = {}) {
  std::string reply;
  char chunk[65536];
  for (;;) {
    if (!until.empty() && reply.find(until) != std::string::npos) return reply;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return reply;
    reply.append(chunk, static_cast<std::size_t>(got));
  }
}

// Reads a stream piece by piece: each call answers what was read through `until` (everything up
// to the close when `until` is empty) and keeps the rest for the next call.
class StreamReader {
 public:
  explicit StreamReader(int fd) : fd_(fd) {}
  std::string next(std::string_view until = {}) {
    for (;;) {
      const auto found = until.empty() ? std::string::npos : buffer_.find(until);
      if (found != std::string::npos) {
        std::string piece = buffer_.substr(0, found + until.size());
        buffer_.erase(0, found + until.size());
        return piece;
      }
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return std::exchange(buffer_, {});
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

struct Reply {
  int code = 0;
  std::string status_line;
  std::string head;
  json body;
};

inline Reply parse_reply(const std::string& raw) {
  Reply reply;
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  reply.head = raw.substr(0, head_end + 4);
  reply.status_line = raw.substr(0, raw.find("\r\n"));
  reply.code = std::stoi(reply.status_line.substr(9, 3));
  reply.body = json::parse(raw.substr(head_end + 4), nullptr, false);
  return reply;
}

inline std::string request_text(std::string_view method, std::string_view path, std::string_view body = {},
                         std::string_view authorization = {}) {
  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) text += "Authorization: " + std::string(authorization) + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + std::string(body);
}

class LocalApiTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    register_local_api_methods(*methods);
    auto& limits = api().limits;
    limits.receive_timeout = std::chrono::milliseconds(200);
    limits.keepalive = std::chrono::milliseconds(100);
    limits.page_reply_wait = std::chrono::milliseconds(100);
    limits.page_create_wait = std::chrono::milliseconds(100);
    connect_api_broadcast(api());
  }
  void TearDown() override {
    EXPECT_EQ(answer("applyApiSettings", json{{"apiEnabled", false}}), "null");
    // Connection threads use the application; they must be gone before it is.
    EXPECT_TRUE(eventually([&] { return api().open_connections.load() == 0; }));
  }

  NativeApiState& api() { return *app.states().api; }

  std::string start(std::uint16_t on, std::string_view key = kKey) {
    return answer("applyApiSettings", json{{"apiEnabled", true}, {"apiPort", on}, {"apiKey", key}, {"theme", "dark"}});
  }

  // Sends raw bytes and reads the whole reply.
  std::string exchange(std::string_view bytes, std::uint16_t on = 0) {
    const int fd = connect_to(on ? on : port);
    if (fd < 0) return "refused";
    send_all(fd, bytes);
    std::string raw = read_reply(fd);
    ::close(fd);
    return raw;
  }
  Reply call(std::string_view method, std::string_view path, std::string_view body = {},
             std::string_view key = kKey) {
    return parse_reply(exchange(request_text(method, path, body, key.empty() ? "" : "Bearer " + std::string(key))));
  }

  void store(std::string_view key, std::string_view text) { ASSERT_TRUE(write_store_value(app.paths(), key, text)); }

  std::uint16_t port = free_port();
};

}  // namespace quavora::app::testing
