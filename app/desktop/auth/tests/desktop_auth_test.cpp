#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>

#include "desktop/auth/desktop_auth.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/loopback.hpp"
#include "quavora/testsupport/slow_clients.hpp"
#include "sign_in_support.hpp"

namespace quavora::app {
namespace {

using namespace std::chrono_literals;
using testing::BrowserVisit;
using http_testing::Reply;
using http_testing::TestServer;
using testing::RawReply;
using testing::ScriptedBrowser;
using testing::parse_raw_reply;

constexpr std::string_view kFailureTitle = "<title>Sign-in did not finish \u00b7 Quavora Live</title>";
constexpr std::string_view kSuccessTitle = "<title>You\u2019re signed in \u00b7 Quavora Live</title>";

bool lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A version-4 UUID in lower-case hyphenated form.
bool is_uuid_v4(std::string_view text) {
  return text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-' &&
         text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos &&
         lower_hex(text.substr(0, 8)) && lower_hex(text.substr(9, 4)) && lower_hex(text.substr(14, 4)) &&
         lower_hex(text.substr(19, 4)) && lower_hex(text.substr(24));
}

DesktopAuthStartRequest request_for(std::string broker) {
  return {.provider = "google", .reuse_brenmoor_session = std::nullopt, .auth_broker_url = std::move(broker),
          .locale = std::nullopt};
}

constexpr std::string_view kExchangePath = "/api/live/desktop-auth/exchange";

// A broker on loopback whose exchange answers come from `answer`.
class SignIn : public ::testing::Test {
 protected:
  SignIn() {
    broker.route(std::string(kExchangePath), [this](const http_testing::ReceivedRequest&) {
      std::lock_guard lock(answer_mutex);
      return answer;
    });
  }
  void set_answer(Reply reply) {
    std::lock_guard lock(answer_mutex);
    answer = std::move(reply);
  }

  std::mutex answer_mutex;
  Reply answer{.status = 200, .headers = {}, .body = R"({"ok":true,"customToken":"custom-1"})"};
  TestServer broker;
  DesktopAuthLimits limits;
  std::atomic<bool> cancel{false};

  DesktopAuthResult run(const DesktopAuthStartRequest& request, ScriptedBrowser& browser) {
    return run_desktop_sign_in(request, browser, cancel, limits);
  }
  // A sign-in whose browser comes back once with `query_tail` after the right state.
  std::pair<DesktopAuthResult, RawReply> come_back_with(std::string query_tail) {
    RawReply reply;
    ScriptedBrowser browser([&](const BrowserVisit& visit) { reply = parse_raw_reply(visit.callback(query_tail)); });
    auto result = run(request_for(broker.base_url() + "/live/sign-in"), browser);
    browser.join();
    return {std::move(result), std::move(reply)};
  }
};

TEST(SignInValues, CodeChallengeIsS256) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(desktop_auth_result_json({.ok = false, .custom_token = std::nullopt, .error = "e"}).dump(),
            R"({"ok":false,"customToken":null,"error":"e"})");
}

TEST_F(SignIn, BrowserGetsThePkceRequestAndStrayRequestsDoNotEndTheWait) {
  std::vector<RawReply> replies;
  BrowserVisit seen;
  ScriptedBrowser browser([&](const BrowserVisit& visit) {
    seen = visit;
    replies.push_back(parse_raw_reply(visit.get("/favicon.ico")));
    replies.push_back(parse_raw_reply(
        visit.send("POST /auth/callback?state=" + visit.value("state") + "&code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n")));
    replies.push_back(parse_raw_reply(visit.get("/auth/callback?state=00000000-0000-4000-8000-000000000000&code=c")));
    replies.push_back(parse_raw_reply(visit.get("/auth/callback?code=c")));
    replies.push_back(parse_raw_reply(visit.send("\r\n\r\n")));                           // no method
    replies.push_back(parse_raw_reply(visit.send("GET\r\n\r\n")));                        // no target
    replies.push_back(parse_raw_reply(visit.send("GET :99999/auth/callback HTTP/1.1\r\n\r\n")));  // no URL
    // 16 KiB of head without its end: judged by the first line.
    std::string huge = "GET /elsewhere HTTP/1.1\r\nX-Filler: ";
    huge.resize(16'384, 'a');
    replies.push_back(parse_raw_reply(visit.send(huge)));
    replies.push_back(parse_raw_reply(visit.callback("code=the+code%21&code=second")));
  });
  DesktopAuthStartRequest request = request_for(broker.base_url() + "/live/sign-in?theme=dark#top");
  request.reuse_brenmoor_session = true;
  request.locale = "pt BR";
  const DesktopAuthResult result = run(request, browser);
  browser.join();

  EXPECT_TRUE(result.ok) << result.error.value_or("");
  EXPECT_EQ(result.custom_token, "custom-1");
  EXPECT_EQ(result.error, std::nullopt);

  // The address: the broker's own query first, then the pairs in their order, the fragment kept.
  std::vector<std::string> keys;
  for (const auto& [key, value] : seen.query) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"theme", "provider", "reuse_brenmoor_session", "redirect_uri", "state",
                                            "code_challenge", "source", "locale"}));
  EXPECT_EQ(seen.url.path, "/live/sign-in");
  EXPECT_EQ(seen.url.fragment, "top");
  EXPECT_EQ(seen.value("provider"), "google");
  EXPECT_EQ(seen.value("reuse_brenmoor_session"), "1");
  EXPECT_EQ(seen.value("redirect_uri"), "http://127.0.0.1:" + std::to_string(seen.listener_port()) + "/auth/callback");
  EXPECT_TRUE(is_uuid_v4(seen.value("state"))) << seen.value("state");
  EXPECT_EQ(seen.value("source"), "linux");
  EXPECT_EQ(seen.value("locale"), "pt BR");
  EXPECT_NE(browser.opened().at(0).find("&locale=pt+BR#top"), std::string::npos) << browser.opened().at(0);

  ASSERT_EQ(replies.size(), 9u);
  const std::pair<int, std::string_view> expected[] = {
      {404, "Not found"}, {400, "Invalid callback method"}, {400, kFailureTitle}, {400, kFailureTitle},
      {0, ""},           {0, ""},                          {0, ""},            {404, "Not found"},
      {200, kSuccessTitle}};
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i].status, expected[i].first);
    EXPECT_NE(replies[i].body.find(expected[i].second), std::string::npos) << replies[i].body;
  }
  EXPECT_NE(replies[0].head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(replies[1].head.find("Content-Type: text/plain\r\n"), std::string::npos);
  const RawReply& success = replies.back();
  EXPECT_EQ(success.body, sign_in_success_page());
  EXPECT_NE(success.head.find("Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(sign_in_success_page().size()) + "\r\nConnection: close\r\n"),
            std::string::npos)
      << success.head;

  // One exchange with the first code and a verifier whose challenge the browser carried.
  const auto exchanges = broker.received();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].method, "POST");
  EXPECT_EQ(exchanges[0].target, "/api/live/desktop-auth/exchange");
  EXPECT_EQ(exchanges[0].header("content-type"), "application/json");
  const auto body = nlohmann::ordered_json::parse(exchanges[0].body);
  EXPECT_EQ(body.begin().key(), "code");
  EXPECT_EQ(body["code"], "the code!");
  const std::string verifier = body["codeVerifier"];
  EXPECT_TRUE(verifier.size() == 64 && lower_hex(verifier)) << verifier;
  EXPECT_EQ(code_challenge(verifier), seen.value("code_challenge"));
}

TEST_F(SignIn, ExchangeRepliesDecideTheOutcome) {
  const std::string exchange_failed = "Desktop token exchange failed.";
  const std::string invalid = "Desktop token exchange returned an invalid response.";
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> token;  // none: fails with `error`
    std::string error;
  } cases[] = {
      {"201 with a token", {201, {}, R"({"ok":true,"customToken":"t1"})"}, "t1", ""},
      {"array form", {200, {}, R"([true, "t2", null])"}, "t2", ""},
      {"other members ignored", {200, {}, R"({"ok":true,"customToken":"t3","user":{}})"}, "t3", ""},
      {"ok without token", {200, {}, R"({"ok":true})"}, std::nullopt, exchange_failed},
      {"token without ok", {200, {}, R"({"customToken":"t"})"}, std::nullopt, exchange_failed},
      {"refused with a reason", {401, {}, R"({"ok":false,"error":"Code expired."})"}, std::nullopt, "Code expired."},
      {"token but not 2xx", {500, {}, R"({"ok":true,"customToken":"t","error":null})"}, std::nullopt, exchange_failed},
      {"HTML error page", {500, {}, "<html>oops</html>"}, std::nullopt, invalid},
      {"trailing text", {200, {}, R"({"ok":true,"customToken":"t"} x)"}, std::nullopt, invalid},
      {"member given twice", {200, {}, R"({"ok":true,"ok":true,"customToken":"t"})"}, std::nullopt, invalid},
      {"wrong type", {200, {}, R"({"ok":"yes","customToken":"t"})"}, std::nullopt, invalid},
      {"over 1 MiB", {200, {}, R"({"ok":true,"customToken":")" + std::string(1 << 20, 'x') + "\"}"}, std::nullopt, invalid},
      {"redirect not followed",
       {307, {{"Location", "/elsewhere"}}, R"({"ok":true,"customToken":"t"})"},
       std::nullopt,
       exchange_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_answer(c.reply);
    const auto before = broker.received().size();
    const auto [result, reply] = come_back_with("code=");
    EXPECT_EQ(result.ok, c.token.has_value());
    EXPECT_EQ(result.custom_token, c.token);
    EXPECT_EQ(result.error, c.token ? std::nullopt : std::optional(c.error));
    EXPECT_EQ(reply.status, c.token ? 200 : 502);
    const auto requests = broker.received();
    ASSERT_EQ(requests.size(), before + 1);  // a redirect is not followed
    EXPECT_EQ(nlohmann::json::parse(requests.back().body)["code"], "");
  }
}

TEST_F(SignIn, ExchangeTransportFailuresAnswer502WithTheClientsText) {
  limits.exchange_timeout = 50ms;
  broker.set_faults(std::string(kExchangePath), {.stall = true});
  auto [timed_out, reply] = come_back_with("code=c");
  EXPECT_FALSE(timed_out.ok);
  EXPECT_NE(timed_out.error.value_or("").find("timed out"), std::string::npos) << *timed_out.error;
  EXPECT_EQ(reply.status, 502);
  EXPECT_NE(reply.body.find(kFailureTitle), std::string::npos);
  broker.release_stalls();
}

TEST_F(SignIn, CallbackErrorsEndTheRunWithTheirText) {
  struct Case {
    const char* query;
    const char* error;
  } cases[] = {
      {"error=access_denied&error_description=The+user+left", "Sign-in cancelled."},
      {"error=server_error&error_description=Broker+is+down&message=other", "Broker is down"},
      {"error=server_error&message=Try+later", "Try later"},
      {"error=server_error", "server_error"},
      {"error_description=&error=x", ""},
      {"", "Desktop sign-in did not return an authorization code."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto [result, reply] = come_back_with(c.query);
    EXPECT_EQ(desktop_auth_result_json(result).dump(),
              nlohmann::ordered_json({{"ok", false}, {"customToken", nullptr}, {"error", c.error}}).dump());
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, sign_in_failure_page());
  }
  EXPECT_TRUE(broker.received().empty());
}

TEST_F(SignIn, BadRequestsAreRefusedBeforeTheBrowserOpens) {
  struct Case {
    const char* provider;
    const char* broker;
    const char* error;
  } cases[] = {
      {"Google", "https://broker.example/", "Desktop auth provider is invalid."},
      {"APPLE", "https://broker.example/", "Desktop auth provider is invalid."},
      {"", "https://broker.example/", "Desktop auth provider is invalid."},
      {"x", "ftp://broker.example/", "Desktop auth broker URL is invalid."},
      {"x", "/live/sign-in", "Desktop auth broker URL is invalid."},
      {"x", "javascript:alert(1)", "Desktop auth broker URL is invalid."},
      // The code and verifier would cross the network in clear text.
      {"x", "http://broker.example/live/sign-in", "Desktop auth broker URL is invalid."},
      {"x", "http://127.0.0.1.example/", "Desktop auth broker URL is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.broker);
    ScriptedBrowser browser;
    DesktopAuthStartRequest request = request_for(c.broker);
    request.provider = c.provider;
    EXPECT_EQ(run(request, browser).error, c.error);
    EXPECT_TRUE(browser.opened().empty());
  }
}

TEST_F(SignIn, AllowedBrokersOpenTheBrowser) {
  for (const char* address : {"https://broker.example/live", "http://localhost:8080/", "http://127.0.0.2/", "http://[::1]/"}) {
    SCOPED_TRACE(address);
    ScriptedBrowser browser([this](const BrowserVisit&) { cancel = true; });
    const DesktopAuthResult result = run(request_for(address), browser);
    browser.join();
    EXPECT_EQ(result.error, "Sign-in cancelled.");
    ASSERT_EQ(browser.opened().size(), 1u);
    EXPECT_NE(browser.opened()[0].find("reuse_brenmoor_session=0&"), std::string::npos);
    EXPECT_EQ(browser.opened()[0].find("locale="), std::string::npos);
    cancel = false;
  }
}

TEST_F(SignIn, ACrowdOfSlowConnectionsHoldsUpNobody) {
  // Deadlines far beyond the test: only serving side by side lets the callback through.
  limits.connection_io = 30s;
  limits.browser_wait = 60s;
  const struct {
    std::size_t cap;
    std::size_t crowd;
    bool reconnect;
  } cases[] = {{64, 30, false}, {8, 12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.crowd);
    limits.max_connections = c.cap;
    std::optional<testsupport::SlowClients> crowd;
    RawReply reply;
    ScriptedBrowser browser([&](const BrowserVisit& visit) {
      crowd.emplace(testsupport::SlowClientOptions{.port = visit.listener_port(),
                                                   .connections = c.crowd,
                                                   .head = "GET /auth/callback?state=",
                                                   .byte_interval = 20ms,
                                                   .reconnect = c.reconnect});
      if (!testsupport::eventually([&] { return crowd->trickling() >= std::min(c.crowd, c.cap); })) return;
      reply = parse_raw_reply(visit.callback("code=c"));
    });
    const DesktopAuthResult result = run(request_for(broker.base_url()), browser);
    browser.join();
    EXPECT_TRUE(result.ok) << result.error.value_or("");
    EXPECT_EQ(reply.status, 200);
    crowd.reset();
  }
}

// At the cap, room is made from the crowd's begun heads: a browser that has connected and not sent
// its request yet is not pushed out by newcomers, as many of them as the cap and more.
TEST_F(SignIn, AtTheCapABrowserNotYetHeardOutlastsNewcomers) {
  limits.connection_io = 30s;
  limits.browser_wait = 60s;
  limits.max_connections = 8;
  RawReply reply;
  ScriptedBrowser browser([&](const BrowserVisit& visit) {
    const std::uint16_t port = visit.listener_port();
    testsupport::SlowClients crowd({.port = port, .connections = 8, .head = "GET /auth/callback?state=",
                                    .byte_interval = 20ms, .reconnect = false});
    if (!testsupport::eventually([&] { return crowd.trickling() >= 8; })) return;
    const int browser_socket = testsupport::connect_loopback(port, 30);
    std::vector<int> newcomers;
    for (int i = 0; i < 8; ++i) {
      newcomers.push_back(testsupport::connect_loopback(port, 30));
      (void)::send(newcomers.back(), "G", 1, MSG_NOSIGNAL);
    }
    // The eighth newcomer made room: the first newcomer, or (wrongly) the browser, was closed.
    pollfd ends[] = {{.fd = browser_socket, .events = POLLRDHUP, .revents = 0},
                     {.fd = newcomers[0], .events = POLLRDHUP, .revents = 0}};
    (void)::poll(ends, 2, 30'000);
    const std::string request = "GET /auth/callback?state=" + visit.value("state") + "&code=c HTTP/1.1\r\n\r\n";
    (void)::send(browser_socket, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(browser_socket, chunk, sizeof chunk, 0)) > 0;) {
      answer.append(chunk, static_cast<std::size_t>(n));
    }
    reply = parse_raw_reply(answer);
    for (const int fd : newcomers) ::close(fd);
    ::close(browser_socket);
  });
  const DesktopAuthResult result = run(request_for(broker.base_url()), browser);
  browser.join();
  EXPECT_TRUE(result.ok) << result.error.value_or("");
  EXPECT_EQ(reply.status, 200);
}

// A browser that does not open leaves the address to open by hand, and the wait goes on; nothing
// coming back within it ends the run.
TEST_F(SignIn, ABrowserThatDoesNotOpenLeavesTheAddressAndNothingBackEndsTheRun) {
  class FailingOpener final : public SystemOpener {
   public:
    std::expected<void, std::string> open(const std::string&) override {
      return std::unexpected("xdg-open could not open it (exit status 3).");
    }
  } failing;
  std::optional<SignInLink> link;
  std::thread by_hand;
  RawReply reply;
  const auto result = run_desktop_sign_in(request_for(broker.base_url()), failing, cancel, limits, [&](const SignInLink& l) {
    link = l;
    by_hand = std::thread([&, visit = *testing::visit_of(l.address)] { reply = parse_raw_reply(visit.callback("code=c")); });
  });
  by_hand.join();
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->browser_opened);
  EXPECT_EQ(link->failure, "xdg-open could not open it (exit status 3).");
  EXPECT_TRUE(result.ok) << result.error.value_or("");
  EXPECT_EQ(reply.status, 200);

  limits.browser_wait = 30ms;
  EXPECT_EQ(run_desktop_sign_in(request_for(broker.base_url()), failing, cancel, limits).error,
            "Sign-in timed out before the browser returned to the app.");
  ScriptedBrowser idle;
  EXPECT_EQ(run(request_for(broker.base_url()), idle).error, "Sign-in timed out before the browser returned to the app.");
}

}  // namespace
}  // namespace quavora::app
