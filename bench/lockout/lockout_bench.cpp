// Slow-client lock-outs, each against the server it aims at: a crowd trickles request heads that
// never end (a byte per connection per interval, connecting again whenever it is cut) while a
// legitimate client asks its question every half second on a fresh connection. Prints that
// client's latency (p50, p99, max) and failures, and the server process's threads and open
// descriptors before the crowd, while it runs and once it has gone.
//
//   quavora-bench-lockout engine    [--connections 1100] [--seconds 40] [--interval-ms 1000]
//       GET /health of quavora-engine (effects only), production limits
//   quavora-bench-lockout local-api [--connections 300] [--seconds 40] [--interval-ms 1000]
//       GET /v1/status of the local control API in this process (FakeApp), production limits
//   quavora-bench-lockout sign-in   [--connections 30] [--runs 20] [--interval-ms 1000]
//       sign-ins in this process whose browser comes back behind the crowd: the time from the
//       callback's request to the listener's reply
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/auth/desktop_auth.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/loopback.hpp"
#include "quavora/testsupport/slow_clients.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "services/api_broadcast.hpp"
#include "services/local_api.hpp"
#include "sign_in_support.hpp"
#include "support/engine_process.hpp"

using namespace quavora;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
  std::size_t connections = 0;
  int seconds = 40;
  int runs = 20;
  std::chrono::milliseconds interval{1'000};
};

// Threads and open descriptors of a process.
struct Usage {
  int threads = 0;
  int descriptors = 0;
};

Usage usage_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Usage usage;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) usage.threads = std::stoi(line.substr(8));
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(proc + "/fd", error), end; !error && it != end; it.increment(error)) {
    ++usage.descriptors;
  }
  return usage;
}

// One request on a fresh connection: the status (0 when none came within the guard) and the time
// from connecting to the end of the reply.
std::pair<int, double> timed_request(std::uint16_t port, const std::string& request) {
  const auto start = Clock::now();
  const int fd = testsupport::connect_loopback(port, 30);
  if (fd < 0) return {0, 0};
  std::string reply;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[8192];
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const int status = reply.size() >= 12 && reply.starts_with("HTTP/1.") ? std::atoi(reply.c_str() + 9) : 0;
  return {status, ms};
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report(const char* what, const std::vector<double>& ms, int failures, const Usage& before, const Usage& during,
            const Usage& after) {
  std::printf("%s: %zu answered, %d failed; latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, ms.size(), failures,
              percentile(ms, 0.5), percentile(ms, 0.99), ms.empty() ? 0 : *std::ranges::max_element(ms));
  std::printf("threads %d / %d / %d, descriptors %d / %d / %d (before / during / after)\n", before.threads,
              during.threads, after.threads, before.descriptors, during.descriptors, after.descriptors);
}

// Asks every half second while the crowd runs; the usage in the middle of it.
Usage probe_during(const Options& options, const std::function<std::pair<int, double>()>& ask,
                   const std::function<Usage()>& usage, std::vector<double>& answered, int& failures) {
  Usage middle;
  const auto end = Clock::now() + std::chrono::seconds(options.seconds);
  const auto half = Clock::now() + std::chrono::seconds(options.seconds / 2);
  bool sampled = false;
  while (Clock::now() < end) {
    const auto next = Clock::now() + 500ms;
    const auto [status, ms] = ask();
    if (status == 200) {
      answered.push_back(ms);
    } else {
      ++failures;
    }
    if (!sampled && Clock::now() >= half) {
      middle = usage();
      sampled = true;
    }
    std::this_thread::sleep_until(next);
  }
  return middle;
}

// The usage once it has settled: unchanged for a second, or (with a baseline) back at it; looked
// at for at most a minute.
Usage settled(const std::function<Usage()>& usage, std::optional<Usage> baseline = std::nullopt) {
  const auto start = Clock::now();
  Usage last = usage();
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(1s);
    const Usage now = usage();
    const Usage target = baseline.value_or(last);
    last = now;
    if (now.threads == target.threads && now.descriptors == target.descriptors) break;
  }
  if (baseline) std::printf("settled after %.0f s\n", std::chrono::duration<double>(Clock::now() - start).count());
  return last;
}

testsupport::SlowClientOptions crowd_options(std::uint16_t port, const Options& options, std::string head) {
  return {.port = port, .connections = options.connections, .head = std::move(head), .byte_interval = options.interval};
}

int engine_health(const Options& options) {
  const std::string token = "bench-token";
  engine::testing::EngineProcess engine({"--effects-only", "1"}, {{"QUAVORA_ENGINE_TOKEN", token}});
  const pid_t pid = engine.child().pid();
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                             "\r\nConnection: close\r\n\r\n";
  const auto usage = [pid] { return usage_of(pid); };
  const Usage before = settled(usage);
  std::vector<double> answered;
  int failures = 0;
  Usage during;
  {
    testsupport::SlowClients crowd(crowd_options(engine.port(), options, "GET /health HTTP/1.1\r\nX-Slow: "));
    while (crowd.opened() < options.connections) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2s);
    during = probe_during(options, [&] { return timed_request(engine.port(), health); }, usage, answered, failures);
    std::printf("crowd of %zu: %zu connections made, %zu cut by the server\n", options.connections, crowd.opened(),
                crowd.cut());
  }
  report("GET /health", answered, failures, before, during, settled(usage, before));
  return 0;
}

int local_api(const Options& options) {
  testsupport::TempDir temp("quavora-bench-lockout");
  app::testing::FakeApp app(app::AppPaths::under(temp.path()));
  app::NativeApiState& api = *app.states().api;
  api.engine.status = [](app::AppHandle&) {
    return nlohmann::json{{"state", "idle"}, {"message", "Voice changer is stopped."}, {"startedAt", nullptr}};
  };
  app::connect_api_broadcast(api);
  const std::uint16_t port = testsupport::free_loopback_port();
  if (auto started = app::apply_api_settings(app, {{"apiEnabled", true}, {"apiPort", port}, {"apiKey", "bench-key"}});
      !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const std::string status = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer bench-key\r\n\r\n";
  const auto usage = [] { return usage_of(::getpid()); };
  const Usage before = settled(usage);
  std::vector<double> answered;
  int failures = 0;
  Usage during;
  {
    testsupport::SlowClients crowd(crowd_options(port, options, "GET /v1/status HTTP/1.1\r\nX-Slow: "));
    while (crowd.opened() < options.connections) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2s);
    during = probe_during(options, [&] { return timed_request(port, status); }, usage, answered, failures);
    std::printf("crowd of %zu: %zu connections made, %zu cut by the server\n", options.connections, crowd.opened(),
                crowd.cut());
  }
  const Usage after = settled(usage, before);
  (void)app::apply_api_settings(app, {{"apiEnabled", false}});
  while (api.open_connections.load() != 0) std::this_thread::sleep_for(5ms);
  report("GET /v1/status", answered, failures, before, during, after);
  return 0;
}

int sign_in(const Options& options) {
  http_testing::TestServer broker;
  broker.route("/api/live/desktop-auth/exchange", [](const http_testing::ReceivedRequest&) {
    return http_testing::Reply{.status = 200, .headers = {}, .body = R"({"ok":true,"customToken":"t"})"};
  });
  const app::DesktopAuthStartRequest request{.provider = "google",
                                             .reuse_brenmoor_session = std::nullopt,
                                             .auth_broker_url = broker.base_url() + "/live/sign-in",
                                             .locale = std::nullopt};
  const auto usage = [] { return usage_of(::getpid()); };
  const Usage before = settled(usage);
  std::vector<double> answered;
  int failures = 0;
  Usage during;
  for (int run = 0; run < options.runs; ++run) {
    std::optional<std::pair<int, double>> callback;
    app::testing::ScriptedBrowser browser([&](const app::testing::BrowserVisit& visit) {
      testsupport::SlowClients crowd(crowd_options(visit.listener_port(), options, "GET /auth/callback?state="));
      while (crowd.trickling() < options.connections) std::this_thread::sleep_for(5ms);
      if (run == 0) during = usage();
      callback = timed_request(visit.listener_port(), "GET /auth/callback?state=" + visit.value("state") +
                                                          "&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    });
    const std::atomic<bool> cancel{false};
    const auto result = app::run_desktop_sign_in(request, browser, cancel, {});
    browser.join();
    if (result.ok && callback && callback->first == 200) {
      answered.push_back(callback->second);
    } else {
      ++failures;
    }
  }
  report("sign-in callback", answered, failures, before, during, settled(usage, before));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s engine|local-api|sign-in [options]\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  Options options;
  options.connections = scenario == "engine" ? 1'100 : scenario == "local-api" ? 300 : 30;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--connections") == 0) options.connections = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) options.runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--interval-ms") == 0) options.interval = std::chrono::milliseconds(std::atoi(argv[i + 1]));
  }
  // The crowd and the server share this process's descriptors (the engine inherits the limit).
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (scenario == "engine") return engine_health(options);
  if (scenario == "local-api") return local_api(options);
  if (scenario == "sign-in") return sign_in(options);
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 2;
}
