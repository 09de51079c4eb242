// The local control API in this process, on 127.0.0.1 (FakeApp, a fixed idle voice-changer state).
//   quavora-bench-local-api serve
//     prints "PORT KEY", serves until standard input closes (bench/local-api runs wrk against it)
//   quavora-bench-local-api fanout [--url http://127.0.0.1:PORT] [--subscribers 100] [--events 5000] [--burst 32]
//     subscribers of /v1/events; events are published in bursts (each waits until every subscriber
//     has the previous one, so the 64-event queues never overflow) carrying their publication
//     instant; prints events delivered per second and publish-to-receipt latency p50/p99. With --url
//     the stream of another server is measured: POST /publish?count=N makes it publish N events
//     stamped with its CLOCK_MONOTONIC nanoseconds.
//   quavora-bench-local-api burst [--clients 500] [--answer-ms 0]
//     that many connections opened by sixteen threads at once, each sending a whole GET /v1/status,
//     then every reply read; prints the clients, 200s, 503s (each with Retry-After), other answers,
//     connections closed without an answer, the seconds from the first connection to the last
//     reply, and the most connections the server held at once (sampled every 0.2 ms). --answer-ms
//     makes every status answer take that long, so that the connections pile up to the cap.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "core/testing/fake_app.hpp"
#include "services/api_broadcast.hpp"
#include "services/local_api.hpp"
#include "quavora/testsupport/loopback.hpp"
#include "quavora/testsupport/temp_dir.hpp"

using namespace quavora::app;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr std::string_view kKey = "bench-key";

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// The local API of a FakeApp, running until destroyed.
class Server {
 public:
  // `answer` stands for a status source that takes that long to answer.
  explicit Server(std::chrono::milliseconds answer = {}) : app_(AppPaths::under(temp_.path())) {
    NativeApiState& api = *app_.states().api;
    api.engine.status = [answer](AppHandle&) {
      if (answer.count() > 0) std::this_thread::sleep_for(answer);
      return json{{"state", "idle"}, {"message", "Voice changer is stopped."}, {"startedAt", nullptr}};
    };
    connect_api_broadcast(api);
    const auto started =
        apply_api_settings(app_, json{{"apiEnabled", true}, {"apiPort", port}, {"apiKey", std::string(kKey)}});
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      std::exit(1);
    }
  }
  ~Server() {
    (void)apply_api_settings(app_, json{{"apiEnabled", false}});
    NativeApiState& api = *app_.states().api;
    while (api.open_connections.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void publish(const json& value) { app_.states().api->publish_event("bench", value); }
  std::size_t open_connections() { return app_.states().api->open_connections.load(); }

  const std::uint16_t port = quavora::testsupport::free_loopback_port();

 private:
  quavora::testsupport::TempDir temp_{"quavora-bench-local-api"};
  quavora::app::testing::FakeApp app_;
};

struct Subscriber {
  int fd = -1;
  std::atomic<std::size_t> received{0};
  std::vector<double> latencies_ms;
  std::thread reader;
};

// Reads frames until the stream ends; a frame whose data holds "t" is one measured event.
void read_frames(Subscriber& s) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::recv(s.fd, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    const std::int64_t at = now_ns();
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = buffer.find("\n\n")) != std::string::npos) {
      const std::string frame = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      const auto data = frame.find("data: ");
      if (data == std::string::npos) continue;
      const json value = json::parse(frame.substr(data + 6), nullptr, false);
      if (!value.is_object() || !value.contains("t")) continue;
      s.latencies_ms.push_back(static_cast<double>(at - value["t"].get<std::int64_t>()) / 1e6);
      s.received.fetch_add(1, std::memory_order_release);
    }
  }
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

int serve() {
  Server server;
  std::printf("%u %s\n", server.port, std::string(kKey).c_str());
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int fanout(std::uint16_t external_port, int subscribers, int events, int burst) {
  std::optional<Server> local;
  if (!external_port) local.emplace();
  const std::uint16_t port = external_port ? external_port : local->port;
  std::vector<Subscriber> subs(static_cast<std::size_t>(subscribers));
  const std::string request = "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              std::string(kKey) + "\r\n\r\n";
  for (auto& s : subs) {
    s.fd = quavora::testsupport::connect_loopback(port, 10);
    if (s.fd < 0 || !send_text(s.fd, request)) {
      std::fprintf(stderr, "could not open a stream\n");
      return 1;
    }
    s.latencies_ms.reserve(static_cast<std::size_t>(events));
  }
  // Each stream is subscribed once its first frame arrived.
  for (auto& s : subs) {
    std::string head;
    char c;
    while (head.find("event: status") == std::string::npos || !head.ends_with("\n\n")) {
      if (::recv(s.fd, &c, 1, 0) != 1) {
        std::fprintf(stderr, "stream ended before its first frame\n");
        return 1;
      }
      head.push_back(c);
    }
  }
  for (auto& s : subs) s.reader = std::thread(read_frames, std::ref(s));

  const auto publish_burst = [&](int count, int first) {
    if (local) {
      for (int i = 0; i < count; ++i) local->publish(json{{"seq", first + i}, {"t", now_ns()}});
      return true;
    }
    const int fd = quavora::testsupport::connect_loopback(port, 10);
    const bool sent = fd >= 0 && send_text(fd, "POST /publish?count=" + std::to_string(count) +
                                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    char ignored[256];
    while (sent && ::recv(fd, ignored, sizeof ignored, 0) > 0) {
    }
    if (fd >= 0) ::close(fd);
    return sent;
  };

  int dropped = 0;
  const auto start = Clock::now();
  int published = 0;
  while (published < events) {
    const int count = std::min(burst, events - published);
    if (!publish_burst(count, published)) break;
    published += count;
    const auto limit = Clock::now() + std::chrono::seconds(5);
    for (auto& s : subs) {
      while (s.received.load(std::memory_order_acquire) < static_cast<std::size_t>(published) && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
    if (Clock::now() >= limit) {
      std::fprintf(stderr, "a subscriber fell behind\n");
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& s : subs) ::shutdown(s.fd, SHUT_RDWR);
  std::vector<double> all;
  std::size_t delivered = 0;
  for (auto& s : subs) {
    s.reader.join();
    ::close(s.fd);
    delivered += s.received.load();
    if (s.received.load() < static_cast<std::size_t>(published)) ++dropped;
    all.insert(all.end(), s.latencies_ms.begin(), s.latencies_ms.end());
  }
  std::printf("%d %zu %.0f %.3f %.3f %d\n", subscribers, delivered, static_cast<double>(delivered) / seconds,
              percentile(all, 0.5), percentile(all, 0.99), dropped);
  return 0;
}

// The first line of what the server sent until it closed; "" when it closed without a byte.
std::string reply_of(int fd, bool& retry_after) {
  std::string reply;
  char chunk[4096];
  ssize_t got;
  while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) reply.append(chunk, static_cast<std::size_t>(got));
  retry_after = reply.find("\r\nRetry-After: ") != std::string::npos;
  return reply.substr(0, reply.find("\r\n"));
}

int burst(int clients, std::chrono::milliseconds answer) {
  Server server(answer);
  const std::string request =
      "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kKey) + "\r\n\r\n";
  // Sixteen threads connect and send at once.
  std::vector<int> sockets(static_cast<std::size_t>(clients), -1);
  std::atomic<int> next{0}, failed{0};
  const auto start = Clock::now();
  std::atomic<bool> done{false};
  std::size_t peak = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak, server.open_connections());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> openers;
  for (int t = 0; t < 16; ++t) {
    openers.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < clients;) {
        const int fd = quavora::testsupport::connect_loopback(server.port, 60);
        if (fd < 0 || !send_text(fd, request)) failed.fetch_add(1);
        sockets[static_cast<std::size_t>(i)] = fd;
      }
    });
  }
  for (auto& opener : openers) opener.join();
  if (failed.load() != 0) {
    std::fprintf(stderr, "%d connections could not be made or sent\n", failed.load());
    return 1;
  }
  int ok = 0, busy = 0, busy_without_retry = 0, other = 0, empty = 0;
  for (const int fd : sockets) {
    bool retry_after = false;
    const std::string status = reply_of(fd, retry_after);
    ::close(fd);
    if (status.empty()) {
      ++empty;
    } else if (status.starts_with("HTTP/1.1 200 ")) {
      ++ok;
    } else if (status.starts_with("HTTP/1.1 503 ")) {
      ++busy;
      if (!retry_after) ++busy_without_retry;
    } else {
      ++other;
      std::fprintf(stderr, "answered: %s\n", status.c_str());
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done.store(true);
  sampler.join();
  if (busy_without_retry) std::fprintf(stderr, "%d answers 503 without Retry-After\n", busy_without_retry);
  std::printf("clients %d ok %d busy %d other %d closed-empty %d seconds %.2f peak-open %zu\n", clients, ok, busy,
              other, empty, seconds, peak);
  return empty == 0 && other == 0 && busy_without_retry == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return serve();
  if (mode == "burst") {
    int clients = 500;
    std::chrono::milliseconds answer{};
    for (int i = 2; i + 1 < argc; i += 2) {
      if (std::string(argv[i]) == "--clients") clients = std::stoi(argv[i + 1]);
      if (std::string(argv[i]) == "--answer-ms") answer = std::chrono::milliseconds(std::stoi(argv[i + 1]));
    }
    // The clients and the server share this process's descriptors.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    return burst(clients, answer);
  }
  if (mode != "fanout") {
    std::fprintf(stderr,
                 "usage: quavora-bench-local-api serve | burst [--clients N] [--answer-ms N] | fanout [--url URL] [--subscribers N] "
                 "[--events N] [--burst N]\n");
    return 2;
  }
  std::uint16_t port = 0;
  int subscribers = 100, events = 5000, burst = 32;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--url") {
      port = static_cast<std::uint16_t>(std::stoi(value.substr(value.rfind(':') + 1)));
    } else if (flag == "--subscribers") {
      subscribers = std::stoi(value);
    } else if (flag == "--events") {
      events = std::stoi(value);
    } else if (flag == "--burst") {
      burst = std::max(1, std::min(64, std::stoi(value)));
    }
  }
  // Prints: subscribers, events delivered, events per second, p50 ms, p99 ms, subscribers behind.
  return fanout(port, subscribers, events, burst);
}
