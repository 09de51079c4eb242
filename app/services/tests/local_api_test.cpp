// The local control API server through real sockets on 127.0.0.1.
#include "core/app_log.hpp"
#include "local_api_fixture.hpp"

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
  api().engine.set_monitoring = [](AppHandle&, const json&) -> std::expected<json, std::string> {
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

TEST_F(LocalApiTest, PortAlreadyTaken) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t taken = ntohs(address.sin_port);
  const std::string failure =
      "Could not start the local API on port " + std::to_string(taken) + ". Address already in use";
  EXPECT_EQ(start(taken), "failed: " + failure);
  {
    std::lock_guard lock(api().server_mutex);
    EXPECT_FALSE(api().server.has_value());
  }
  ::close(holder);
  // The pages and the log learn why.
  std::vector<json> statuses;
  for (const auto& event : app.emitted()) {
    if (event.event == "native-backend-event" && event.payload["event"] == "localApiStatus") {
      statuses.push_back(json(event.payload["payload"]));
    }
  }
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), json({{"running", false}, {"error", failure}}));
  EXPECT_NE(file_bytes(*log_file_path(app.paths())).find("ERROR (quavora) The local API did not start: " + failure),
            std::string::npos);
  ASSERT_EQ(start(port), "null");
  EXPECT_EQ(json(app.emitted().back().payload), json({{"event", "localApiStatus"},
                                                      {"payload", {{"running", true}, {"error", nullptr}}}}));
}

TEST_F(LocalApiTest, ConnectionsOverTheCapAreRefused) {
  api().limits.max_connections = 1;
  ASSERT_EQ(start(port), "null");
  const int idle = connect_to(port);  // holds the one connection until its receive limit
  ASSERT_TRUE(eventually([&] { return api().open_connections.load() == 1; }));
  const Reply refused = call("GET", "/v1/status");
  EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(refused.body, json({{"error", "Too many connections."}}));
  read_reply(idle);
  ::close(idle);
  ASSERT_TRUE(eventually([&] { return api().open_connections.load() == 0; }));
  EXPECT_EQ(call("GET", "/v1/status").code, 200);
}

}  // namespace
}  // namespace quavora::app::testing
