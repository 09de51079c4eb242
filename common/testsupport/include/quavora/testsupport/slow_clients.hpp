#pragma once
// A crowd of clients on 127.0.0.1 that trickle a request head that never ends, one byte per
// connection at a time, and (when asked) connect again whenever the server cuts them: the shape
// of a slow-head attack on a server. Runs on one thread of its own until destroyed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace quavora::testsupport {

struct SlowClientOptions {
  std::uint16_t port = 0;
  std::size_t connections = 10;
  // Sent byte by byte; once it is all out, further bytes repeat its last one, so the head never
  // ends.
  std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  std::chrono::milliseconds byte_interval{1'000};  // between two bytes of one connection
  bool reconnect = true;                           // open a new connection for each one cut
};

class SlowClients {
 public:
  explicit SlowClients(SlowClientOptions options);
  ~SlowClients();
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Connections made so far, and how many of them the server has closed (or refused).
  std::size_t opened() const { return opened_.load(); }
  std::size_t cut() const { return cut_.load(); }
  // Connections open now that have sent at least one byte.
  std::size_t trickling() const { return trickling_.load(); }

 private:
  void run();

  const SlowClientOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::atomic<std::size_t> cut_{0};
  std::atomic<std::size_t> trickling_{0};
  std::thread thread_;
};

}  // namespace quavora::testsupport
