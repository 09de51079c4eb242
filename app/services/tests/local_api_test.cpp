// The local control API server through real sockets on 127.0.0.1.
#include "core/app_log.hpp"
#include "local_api_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>

#include "quavora/testsupport/slow_clients.hpp"
#include "services/local_api_connection.hpp"

namespace quavora::app::testing {
namespace {


TEST_F(LocalApiTest, AuthenticatesAndRoutes) {
  ASSERT_EQ(start(port), "null");
  struct Case {
    std::string request;
    int code;
    json body;
  };
  const std::string bearer = "Bearer " + std::string(kKey);
  const json bad_key = {{"error", "Invalid or missing API key"}};
  const Case cases[] = {
      {request_text("GET", "/v1/status"), 401, bad_key},
      {request_text("GET", "/v1/status", {}, "bearer secret-key"), 401, bad_key},
      {request_text("GET", "/v1/status", {}, "Bearer wrong"), 401, bad_key},
      {request_text("GET", "/v1/nothing"), 401, bad_key},
      {request_text("GET", "/v1/status?x=1", {}, bearer), 200, {}},
      {request_text("GET", "/v1/status/", {}, bearer), 404, {{"error", "Not found"}}},
      {request_text("get", "/v1/status", {}, bearer), 404, {{"error", "Not found"}}},
      {"GET /v1/status HTTP/1.1\r\nauthorization: wrong\r\nAUTHORIZATION:   " + bearer + "  \r\n\r\n", 200, {}},
      {request_text("POST", "/v1/sounds//play", {}, bearer), 404, {{"error", "Not found"}}},
      {request_text("POST", "/v1/sounds/a/b/play", {}, bearer), 404, {{"error", "Not found"}}},
  };
  for (const auto& c : cases) {
    const Reply reply = parse_reply(exchange(c.request));
    EXPECT_EQ(reply.code, c.code) << c.request;
    if (!c.body.is_null()) {
      EXPECT_EQ(reply.body, c.body) << c.request;
    }
  }
}

TEST_F(LocalApiTest, ReplyHeadsAreFixed) {
  ASSERT_EQ(start(port), "null");
  EXPECT_EQ(exchange("OPTIONS /anything HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 204 No Content\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
            "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
            "Connection: close\r\n"
            "\r\n"
            "{}");
  EXPECT_EQ(exchange(request_text("GET", "/v1/status")),
            "HTTP/1.1 401 Unauthorized\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 38\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
            "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
            "Connection: close\r\n"
            "\r\n"
            R"({"error":"Invalid or missing API key"})");
}

TEST_F(LocalApiTest, RequestLimits) {
  api().engine.set_monitoring = [](AppHandle&, const MonitoringRequest&) -> std::expected<json, std::string> {
    return json{{"ok", true}};
  };
  ASSERT_EQ(start(port), "null");
  const std::string bearer = "Authorization: Bearer " + std::string(kKey) + "\r\n";
  std::string largest = R"({"enabled":true})";
  largest.resize(65536, ' ');
  const auto with_length = [&](std::string_view length, std::string_view body) {
    return "PUT /v1/monitor HTTP/1.1\r\n" + bearer + "Content-Length: " + std::string(length) + "\r\n\r\n" +
           std::string(body);
  };
  EXPECT_EQ(parse_reply(exchange(with_length("65536", largest))).code, 200);
  EXPECT_EQ(parse_reply(exchange(with_length("+16", largest.substr(0, 16)))).code, 200);
  EXPECT_EQ(parse_reply(exchange(with_length("65537", largest + " "))).body,
            json({{"error", "Request body too large."}}));
  // A length that is no number reads no body.
  EXPECT_EQ(parse_reply(exchange(with_length("-16", largest.substr(0, 16)))).body,
            json({{"error", "Invalid JSON body"}}));
  EXPECT_EQ(parse_reply(exchange(with_length("16x", largest.substr(0, 16)))).body,
            json({{"error", "Invalid JSON body"}}));
  // A short body is taken as it is.
  {
    const int fd = connect_to(port);
    send_all(fd, with_length("100", R"({"enabled":true})"));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(parse_reply(read_reply(fd)).code, 200);
    ::close(fd);
  }
  EXPECT_EQ(parse_reply(exchange(std::string(131073, 'a'))).body, json({{"error", "Request too large."}}));
  EXPECT_EQ(parse_reply(exchange(std::string(131072, 'a') + "\r\n\r\n")).body, json({{"error", "Request too large."}}));
  {
    const int fd = connect_to(port);
    send_all(fd, "GET /v1/status HTTP/1.1\r\n");
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(parse_reply(read_reply(fd)).body, json({{"error", "Connection closed."}}));
    ::close(fd);
  }
  // Silence until the receive limit.
  {
    const int fd = connect_to(port);
    const Reply reply = parse_reply(read_reply(fd));
    EXPECT_EQ(reply.code, 400);
    EXPECT_EQ(reply.body, json({{"error", "Resource temporarily unavailable"}}));
    ::close(fd);
  }
}

TEST_F(LocalApiTest, SettingsStartRestartAndStop) {
  ASSERT_EQ(start(port), "null");
  const std::uint64_t first = api().generation.load();
  ASSERT_EQ(start(port), "null");
  EXPECT_EQ(api().generation.load(), first) << "same settings keep the server";
  EXPECT_EQ(call("GET", "/v1/status").code, 200);

  ASSERT_EQ(start(port, "other-key"), "null");
  EXPECT_EQ(call("GET", "/v1/status").code, 401);
  EXPECT_EQ(call("GET", "/v1/status", {}, "other-key").code, 200);

  const std::uint16_t moved = free_port();
  ASSERT_EQ(start(moved), "null");
  EXPECT_EQ(exchange(request_text("GET", "/v1/status")), "refused");
  EXPECT_EQ(parse_reply(exchange(request_text("GET", "/v1/status", {}, "Bearer secret-key"), moved)).code, 200);

  // Enabled without a key stops the running server.
  EXPECT_EQ(answer("applyApiSettings", json{{"apiEnabled", true}, {"apiPort", moved}, {"apiKey", ""}}),
            "failed: The local API key is missing.");
  EXPECT_EQ(exchange(request_text("GET", "/v1/status"), moved), "refused");

  ASSERT_EQ(start(port), "null");
  EXPECT_EQ(answer("applyApiSettings", json{{"apiEnabled", false}, {"apiPort", port}, {"apiKey", kKey}}), "null");
  EXPECT_EQ(exchange(request_text("GET", "/v1/status")), "refused");
  EXPECT_EQ(answer("applyApiSettings", json("not an object")), "null");
}

TEST_F(LocalApiTest, UnusablePortsFallBackToTheDefault) {
  api().limits.default_port = port;
  const std::uint16_t other = free_port();
  const std::optional<json> unusable[] = {0, 70000, -1, 8080.5, "8080", nullptr, std::nullopt};
  for (const auto& bad : unusable) {
    ASSERT_EQ(start(other), "null");
    json settings = {{"apiEnabled", true}, {"apiKey", kKey}};
    if (bad) settings["apiPort"] = *bad;
    ASSERT_EQ(answer("applyApiSettings", settings), "null");
    EXPECT_EQ(call("GET", "/v1/status").code, 200) << settings;
    EXPECT_EQ(exchange(request_text("GET", "/v1/status"), other), "refused") << settings;
  }
}

// A port another program holds is tried again until it is free; the pages and the log learn why
// it waits, and then that it serves.
TEST_F(LocalApiTest, PortAlreadyTakenIsTriedAgainUntilFree) {
  api().limits.port_retry_first = std::chrono::milliseconds(20);
  api().limits.port_retry_longest = std::chrono::milliseconds(80);
  // A listening socket of another program; its port.
  const auto hold = [] {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    return std::pair{holder, ntohs(address.sin_port)};
  };
  const auto statuses = [&] {
    std::vector<json> found;
    for (const auto& event : app.emitted()) {
      if (event.event == "native-backend-event" && event.payload["event"] == "localApiStatus") {
        found.push_back(json(event.payload["payload"]));
      }
    }
    return found;
  };
  const auto [holder, taken] = hold();
  const std::string failure =
      "Could not start the local API on port " + std::to_string(taken) + ". Address already in use";
  EXPECT_EQ(start(taken), "failed: " + failure);
  ASSERT_FALSE(statuses().empty());
  EXPECT_EQ(statuses().back(), json({{"running", false}, {"error", failure}}));
  EXPECT_NE(file_bytes(*log_file_path(app.paths())).find("ERROR (quavora) The local API did not start: " + failure),
            std::string::npos);
  // Several tries while it is held (each wait twice the last, up to the longest); the same
  // settings again try at once and fail the same way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(app.drain_main(), 0u);
  EXPECT_EQ(start(taken), "failed: " + failure);

  ::close(holder);
  const std::string status = request_text("GET", "/v1/status", {}, "Bearer secret-key");
  for (int i = 0; i < 500 && exchange(status, taken) == "refused"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(parse_reply(exchange(status, taken)).code, 200);
  EXPECT_EQ(app.drain_main(), 1u);
  EXPECT_EQ(statuses().back(), json({{"running", true}, {"error", nullptr}}));

  // Other settings end the wait of a server that has not got its port.
  const auto [other_holder, other_taken] = hold();
  EXPECT_NE(start(other_taken), "null");
  ASSERT_EQ(start(port), "null");
  ::close(other_holder);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(exchange(status, other_taken), "refused");
  EXPECT_EQ(call("GET", "/v1/status").code, 200);
  EXPECT_EQ(app.drain_main(), 0u);
}

TEST_F(LocalApiTest, HeadAndBodyHaveDeadlinesOfTheirOwn) {
  api().limits.receive_timeout = std::chrono::seconds(30);
  api().limits.head_timeout = std::chrono::milliseconds(300);
  api().limits.body_timeout = std::chrono::milliseconds(300);
  ASSERT_EQ(start(port), "null");
  const std::string bearer = "Authorization: Bearer " + std::string(kKey) + "\r\n";
  const struct {
    const char* what;
    std::string sent;  // at once, then a byte at a time that never ends it
  } cases[] = {
      {"head", "GET /v1/status HTTP/1.1\r\nX-Slow: "},
      {"body", "PUT /v1/monitor HTTP/1.1\r\n" + bearer + "Content-Length: 65536\r\n\r\n{\"enabled\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connect_to(port);
    send_all(fd, c.sent);
    // Each byte comes well within the deadline; the reply comes while they still do.
    bool replied = false;
    for (int sent = 0; sent < 1000 && !replied; ++sent) {
      pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
      replied = ::poll(&readable, 1, 20) != 0;
      if (!replied) send_all(fd, " ");
    }
    EXPECT_TRUE(replied);
    const Reply reply = parse_reply(read_reply(fd));
    ::close(fd);
    EXPECT_EQ(reply.code, 400);
    EXPECT_EQ(reply.body, json({{"error", "Resource temporarily unavailable"}}));
  }
}

TEST_F(LocalApiTest, AtTheCapTheOldestIncompleteHeadMakesRoom) {
  api().limits.max_connections = 2;
  api().limits.receive_timeout = std::chrono::seconds(30);
  ASSERT_EQ(start(port), "null");
  const int slow = connect_to(port);
  send_all(slow, "GET /v1/sta");
  ASSERT_TRUE(eventually([&] { return api().open_connections.load() == 1; }));
  const int silent = connect_to(port);  // newer, and has sent nothing
  ASSERT_TRUE(eventually([&] { return api().open_connections.load() == 2; }));
  EXPECT_EQ(call("GET", "/v1/status").code, 200);
  EXPECT_EQ(parse_reply(read_reply(slow)).code, 503) << "the oldest incomplete head was not answered to make room";
  ::close(slow);
  ::close(silent);
  ASSERT_TRUE(eventually([&] { return api().open_connections.load() == 0; }));

  // When every head is in, a connection over the cap is refused.
  api().limits.max_connections = 1;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy = false;
  api().engine.set_monitoring = [&](AppHandle&, const MonitoringRequest&) -> std::expected<json, std::string> {
    busy = true;
    released.wait();
    return json{{"ok", true}};
  };
  const std::uint16_t moved = free_port();
  ASSERT_EQ(start(moved), "null");  // a new server takes the new cap
  const int waiting = connect_to(moved);
  send_all(waiting, request_text("PUT", "/v1/monitor", R"({"enabled":true})", "Bearer " + std::string(kKey)));
  ASSERT_TRUE(eventually([&] { return busy.load(); }));
  const Reply refused = parse_reply(exchange(request_text("GET", "/v1/status"), moved));
  EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(refused.body, json({{"error", "Too many connections."}}));
  release.set_value();
  EXPECT_EQ(parse_reply(read_reply(waiting)).code, 200);
  ::close(waiting);
}

TEST_F(LocalApiTest, ACrowdOfSlowHeadsLocksNobodyOut) {
  api().limits.max_connections = 16;
  api().limits.receive_timeout = std::chrono::seconds(30);
  api().limits.head_timeout = std::chrono::seconds(30);
  ASSERT_EQ(start(port), "null");
  {
    // More than the cap, a byte every 20 ms each, back at once when cut.
    testsupport::SlowClients crowd({.port = port,
                                    .connections = 24,
                                    .head = "GET /v1/status HTTP/1.1\r\nX-Slow: ",
                                    .byte_interval = std::chrono::milliseconds(20)});
    ASSERT_TRUE(eventually([&] { return crowd.cut() >= 24; }));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(call("GET", "/v1/status").code, 200) << i;
    EXPECT_GT(crowd.trickling(), 0u);  // the crowd was still at it
  }
  EXPECT_TRUE(eventually([&] { return api().open_connections.load() == 0; }));
}

// Requests without the key that send a head and half a body, twice as many as the cap, take no
// place a keyed request needs: each is answered when its head is in (401, or 503 while the cap is
// full), without waiting for the rest, and the keyed request after them is served.
TEST_F(LocalApiTest, HalfSentBodiesWithoutTheKeyKeepNobodyOut) {
  api().limits.max_connections = 8;
  api().limits.body_timeout = std::chrono::seconds(30);
  ASSERT_EQ(start(port), "null");
  std::vector<int> halves;
  for (int i = 0; i < 16; ++i) {
    halves.push_back(connect_to(port));
    send_all(halves.back(), "PUT /v1/monitor HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{\"enabled\": ");
  }
  std::map<int, int> codes;
  for (const int fd : halves) ++codes[parse_reply(read_reply(fd, "}")).code];
  EXPECT_EQ(codes[401] + codes[503], 16);
  EXPECT_GT(codes[401], 0);
  EXPECT_EQ(call("GET", "/v1/status").code, 200);
  for (const int fd : halves) ::close(fd);
}

// The descriptors this process holds now.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The soft limit of this process's descriptors, for a scope.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t descriptors) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit lowered = before_;
    lowered.rlim_cur = descriptors;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
  SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;

 private:
  rlimit before_{};
};

// Another program opens idle connections without the key until the server's process has no
// descriptor left, and holds them: the server sheds what sent nothing and listens on, and keyed
// requests after the flood are answered (each within its two-second wait).
TEST_F(LocalApiTest, RunningOutOfDescriptorsLeavesTheServerListening) {
  api().limits.receive_timeout = std::chrono::seconds(30);  // nothing but running out ends an idle one
  ASSERT_EQ(start(port), "null");
  // The keyed clients' sockets are made while there are descriptors to make them with.
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval wait{.tv_sec = 2, .tv_usec = 0};
    ::setsockopt(clients.back(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(clients.back(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr int kFlood = 300;
  {
    SoftDescriptorLimit limit(open_descriptors() + 64);
    int flooded[2];
    int hold[2];
    ASSERT_EQ(::pipe2(flooded, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t flooder = ::fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0) {
      // Only system calls here: this process was forked from one with threads.
      ::close(hold[1]);
      ::close(flooded[0]);
      for (int i = 0; i < kFlood; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd >= 0) (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
      (void)::write(flooded[1], "x", 1);
      char done = 0;
      (void)::read(hold[0], &done, 1);
      ::_exit(0);
    }
    ::close(flooded[1]);
    ::close(hold[0]);
    char made = 0;
    ASSERT_EQ(::read(flooded[0], &made, 1), 1);
    for (const int fd : clients) {
      ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
      send_all(fd, request_text("GET", "/v1/status", {}, "Bearer " + std::string(kKey)));
      EXPECT_EQ(parse_reply(read_reply(fd)).code, 200);
      ::close(fd);
    }
    ::close(hold[1]);
    ::close(flooded[0]);
    int status = 0;
    ::waitpid(flooder, &status, 0);
  }
  EXPECT_EQ(call("GET", "/v1/status").code, 200);
}

// A burst of complete requests far over the cap: every one is answered, 200 or 503 with a time to
// come back, none closed empty (a refused or evicted connection's request is read to its end
// before the close, so the close is no reset that would take the reply with it).
TEST_F(LocalApiTest, ABurstOfCompleteRequestsIsAnsweredEveryOne) {
  api().limits.max_connections = 4;
  api().limits.receive_timeout = std::chrono::seconds(30);
  ASSERT_EQ(start(port), "null");
  constexpr int kClients = 200;
  std::vector<int> sockets;
  for (int i = 0; i < kClients; ++i) sockets.push_back(connect_to(port));
  const std::string request = request_text("GET", "/v1/status", {}, "Bearer " + std::string(kKey));
  for (const int fd : sockets) send_all(fd, request);
  std::map<int, int> codes;
  for (const int fd : sockets) {
    const Reply reply = parse_reply(read_reply(fd));
    ++codes[reply.code];
    if (reply.code == 503) {
      EXPECT_NE(reply.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << reply.head;
    }
    ::close(fd);
  }
  EXPECT_EQ(codes[0], 0) << "closed without an answer";
  std::string seen;
  for (const auto& [code, count] : codes) seen += " " + std::to_string(code) + ": " + std::to_string(count);
  EXPECT_EQ(codes[200] + codes[503], kClients) << seen;
  EXPECT_GT(codes[200], 0);
  EXPECT_TRUE(eventually([&] { return api().open_connections.load() == 0; }));
}

// A request sent whole just after its accept, while its thread has not read it yet, is not taken
// for a slow one at the cap: the oldest connection that sent nothing goes instead.
TEST(ApiConnectionTableTest, AtTheCapAWholeHeadWaitingUnreadIsKept) {
  int whole[2];
  int quiet[2];
  int next[2];
  for (int* pair : {whole, quiet, next}) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ApiConnectionTable table(2, 1);
  ASSERT_TRUE(table.admit(whole[0], false));
  ASSERT_TRUE(table.admit(quiet[0], false));
  const std::string_view head = "GET /v1/status HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(whole[1], head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_TRUE(table.admit(next[0], false));
  EXPECT_TRUE(table.head_read(whole[0]));
  EXPECT_FALSE(table.head_read(quiet[0]));
  EXPECT_TRUE(table.evicted(quiet[0]));
  EXPECT_EQ(parse_reply(read_reply(quiet[1])).code, 503) << "the quiet one was answered and its sending side shut";
  for (int* pair : {whole, quiet, next}) {
    table.release(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

TEST_F(LocalApiTest, EventStreamsHaveABudgetOfTheirOwn) {
  api().limits.max_connections = 2;
  api().limits.max_event_streams = 2;
  ASSERT_EQ(start(port), "null");
  const std::string stream_request = request_text("GET", "/v1/events", {}, "Bearer " + std::string(kKey));
  std::vector<int> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(connect_to(port));
    send_all(streams.back(), stream_request);
    EXPECT_NE(read_reply(streams.back(), "event: status").find("200 OK"), std::string::npos);
  }
  const Reply over = parse_reply(exchange(stream_request));
  EXPECT_EQ(over.code, 503);
  EXPECT_EQ(over.body, json({{"error", "Too many event streams."}}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(call("GET", "/v1/status").code, 200) << i;
  for (const int fd : streams) ::close(fd);
}

// The accept loop sleeps until a connection comes or the server stops: no timer wakes it.
TEST_F(LocalApiTest, TheAcceptLoopWakesForAConnectionOrAStop) {
  ASSERT_EQ(start(port), "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the loop waits now
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("GET", "/v1/status").code, 200) << i;
  EXPECT_EQ(answer("applyApiSettings", json{{"apiEnabled", false}}), "null");
  EXPECT_LT(connect_to(port), 0);
}

}  // namespace
}  // namespace quavora::app::testing
