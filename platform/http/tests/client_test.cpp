#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "quavora/platform/http.hpp"
#include "quavora/platform/http_test_server.hpp"

namespace quavora::http {
namespace {

using http_testing::Faults;
using http_testing::Reply;
using http_testing::TestServer;
using namespace std::chrono_literals;

Client test_client() {
  return Client(ClientSettings{.user_agent = "Quavora-Live/2",
                               .connect_timeout = 2s,
                               .request_timeout = 300ms,
                               .use_system_proxy = false});
}

// A port nobody listens on: bound once, then closed.
std::uint16_t closed_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(HttpClient, FailureTexts) {
  TestServer server;
  server.serve_file("/file", std::string(4096, 'x'));
  server.serve_file("/cut", std::string(4096, 'x'), Faults{.cut_after = 100});
  server.serve_file("/stall", "x", Faults{.stall = true});
  server.route("/to-ftp", [](const auto&) { return Reply{.status = 302, .headers = {{"Location", "ftp://127.0.0.1/x"}}}; });
  server.route("/loop", [](const auto&) { return Reply{.status = 302, .headers = {{"Location", "/loop"}}}; });
  server.serve_file("/not-http", "x", Faults{.fail_first = 1, .fail_not_http = true});
  const Client client = test_client();

  struct Case {
    std::string url;
    std::vector<std::string> expected_parts;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", {"error sending request: ", "(os error 111)"}},
      {server.url("/stall"), {"error sending request: ", "timed out"}},
      {server.url("/cut"), {"request or response body error: "}},
      {server.url("/to-ftp"), {"error following redirect: "}},
      {server.url("/loop"), {"error following redirect: "}},
      {server.url("/not-http"), {"error sending request: the answer is not HTTP"}},
      {"ftp://127.0.0.1/file", {"builder error: URL scheme is not allowed"}},
      {"file:///etc/passwd", {"builder error: URL scheme is not allowed"}},
  };
  for (const auto& c : cases) {
    const auto response = client.send({.url = c.url});
    ASSERT_FALSE(response) << c.url;
    for (const auto& part : c.expected_parts) EXPECT_NE(response.error().find(part), std::string::npos) << response.error();
  }
  server.release_stalls();
  // Six redirects of /loop: the first request and five followed.
  EXPECT_EQ(server.requests("/loop"), 6u);
}

TEST(HttpClient, StatusTexts) {
  EXPECT_EQ(status_error_text(404), "HTTP status client error (404 Not Found)");
  EXPECT_EQ(status_error_text(429), "HTTP status client error (429 Too Many Requests)");
  EXPECT_EQ(status_error_text(503), "HTTP status server error (503 Service Unavailable)");
  EXPECT_EQ(status_error_text(597), "HTTP status server error (597)");
  EXPECT_EQ(status_error_text(302), "HTTP status 302 Found");
}

TEST(HttpClient, FollowsRedirectsAndSendsWhatItIsGiven) {
  TestServer server;
  server.serve_file("/file", "the file");
  server.route("/moved", [](const auto&) {
    return Reply{.status = 301, .headers = {{"Location", "/file"}, {"X-Only-On-Redirect", "1"}}};
  });
  server.route("/echo", [](const http_testing::ReceivedRequest& r) {
    return Reply{.status = 201, .headers = {{"X-Method", r.method}}, .body = r.body};
  });
  const Client client = test_client();

  const auto moved = client.send({.url = server.url("/moved")});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "the file");
  EXPECT_FALSE(moved->header("x-only-on-redirect"));  // headers of the final answer only

  const auto posted = client.send({.method = "POST",
                                   .url = server.url("/echo"),
                                   .headers = {{"Content-Type", "application/octet-stream"}, {"X-Filename", "a.wav"}},
                                   .body = std::string("\0bytes", 6)});
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->header("X-METHOD"), "POST");
  EXPECT_EQ(posted->body, std::string("\0bytes", 6));
  const auto requests = server.received();
  const auto& echo = requests.back();
  EXPECT_EQ(echo.header("user-agent"), "Quavora-Live/2");
  EXPECT_EQ(echo.header("x-filename"), "a.wav");
  EXPECT_EQ(echo.header("content-type"), "application/octet-stream");
  EXPECT_FALSE(echo.header("expect"));
}

TEST(HttpClient, ParsedUrlRedirectsLeftAloneGetWithBodyEmptyHeader) {
  TestServer server;
  server.route("/moved", [](const auto&) { return Reply{.status = 302, .headers = {{"Location", "/file"}}, .body = "m"}; });
  ClientSettings settings{.request_timeout = 2s, .follow_redirects = false, .use_system_proxy = false};
  const Client client(settings);

  auto url = ParsedUrl::parse("HTTP://user@LOCALHOST:" + std::to_string(server.port()) + "/moved?q=1");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->host(), "LOCALHOST");
  EXPECT_EQ(url->port(), server.port());
  EXPECT_TRUE(url->has_user_info());
  ASSERT_TRUE(url->set_host("127.0.0.1"));
  EXPECT_EQ(url->text(), "http://user@127.0.0.1:" + std::to_string(server.port()) + "/moved?q=1");
  EXPECT_EQ(ParsedUrl::parse("https://example.com/")->port(), 443);
  EXPECT_FALSE(ParsedUrl::parse("https://example.com/")->has_user_info());
  EXPECT_FALSE(ParsedUrl::parse(std::string("https://example.com\0.evil/", 26)));
  EXPECT_FALSE(ParsedUrl::parse("/relative"));

  // The parsed URL is what is sent; `url` is not read.
  const auto moved = client.send({.method = "GET",
                                  .url = "http://never.invalid/",
                                  .parsed_url = &*url,
                                  .headers = {{"X-Empty", ""}},
                                  .body = "q=1"});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->body, "m");
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/moved?q=1");
  EXPECT_EQ(requests[0].body, "q=1");
  EXPECT_EQ(requests[0].header("x-empty"), "");
  EXPECT_FALSE(requests[0].header("content-type"));

  auto ftp = ParsedUrl::parse("ftp://127.0.0.1/file");
  EXPECT_EQ(client.send({.parsed_url = &*ftp}).error(), "builder error: URL scheme is not allowed");
  EXPECT_EQ(reason_phrase(203), "Non-Authoritative Information");
  EXPECT_EQ(reason_phrase(499), "");
  EXPECT_EQ(reason_phrase(299), "");
}

TEST(HttpClient, StreamsAndStopsWhenAHandlerRefuses) {
  TestServer server;
  server.serve_file("/big", std::string(3 << 20, 'b'));
  const Client client = test_client();

  std::size_t seen = 0;
  long status = 0;
  const auto refused = client.stream(
      {.url = server.url("/big"), .timeout = 10s},
      [&](const ResponseHead& head) -> std::expected<void, std::string> {
        status = head.status;
        return {};
      },
      [&](std::span<const char> piece) -> std::expected<void, std::string> {
        seen += piece.size();
        if (seen > (1 << 20)) return std::unexpected(std::string("No space left on device (os error 28)"));
        return {};
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No space left on device (os error 28)");
  EXPECT_EQ(status, 200);
  EXPECT_LT(seen, std::size_t{3 << 20});

  const auto limited = client.send({.url = server.url("/big"), .timeout = 10s}, 1000);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "request or response body error: the body is larger than 1000 bytes");

  // A head refused before any body arrives.
  const auto head_refused = client.stream(
      {.url = server.url("/missing")},
      [](const ResponseHead& head) -> std::expected<void, std::string> {
        return std::unexpected(status_error_text(head.status));
      },
      nullptr);
  ASSERT_FALSE(head_refused);
  EXPECT_EQ(head_refused.error(), "HTTP status client error (404 Not Found)");
}

TEST(HttpClient, CancelEndsAnExchangeThatReceivesNothing) {
  TestServer server;
  server.serve_file("/stall", "x", Faults{.stall = true});
  const Client client = test_client();

  // Set before the request: nothing is sent.
  std::atomic<bool> cancel{true};
  const auto refused = client.send({.url = server.url("/stall"), .timeout = 60s, .cancel = &cancel});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kCancelled);
  EXPECT_EQ(server.requests("/stall"), 0u);

  // Set while the server holds the answer back: the time limit is far away, so only the flag ends
  // the exchange.
  cancel = false;
  std::thread canceller([&] {
    server.wait_for_requests("/stall", 1, 10s);
    cancel = true;
  });
  const auto cancelled = client.send({.url = server.url("/stall"), .timeout = 60s, .cancel = &cancel});
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), kCancelled);
  server.release_stalls();

  // A handle used with a flag serves a request without one as before.
  server.serve_file("/file", "plain");
  const auto plain = client.send({.url = server.url("/file")});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->body, "plain");
}

}  // namespace
}  // namespace quavora::http
