#include <gtest/gtest.h>

#include "desktop/auth/firebase_auth.hpp"
#include "quavora/platform/http_test_server.hpp"

namespace quavora::app {
namespace {

using namespace std::chrono_literals;
using http_testing::ReceivedRequest;
using http_testing::Reply;
using http_testing::TestServer;

constexpr std::string_view kNotAllowed = "Firebase Auth destination is not allowed.";
constexpr std::string_view kInvalidUrl = "Firebase Auth URL is invalid.";
constexpr std::string_view kInvalidHeader = "Firebase Auth request contains an invalid header.";

FirebaseAuthFetchRequest fetch(std::string url, std::string method = "POST",
                               std::vector<std::pair<std::string, std::string>> headers = {},
                               std::optional<std::string> body = std::nullopt) {
  return {.url = std::move(url), .method = std::move(method), .headers = std::move(headers), .body = std::move(body)};
}

TEST(FirebaseAuthCheck, OnlyTheIdentityHostsOverHttpsOn443) {
  const IdentityEndpoints production = production_deployment().identity;
  struct Case {
    std::string url;
    std::optional<std::string> sent;  // none: refused with `error`
    std::string_view error = kNotAllowed;
  } cases[] = {
      {"https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=k1",
       "https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=k1"},
      {"https://securetoken.googleapis.com/v1/token?key=k1", "https://securetoken.googleapis.com/v1/token?key=k1"},
      {"https://identitytoolkit.googleapis.com:443/v1/x", "https://identitytoolkit.googleapis.com:443/v1/x"},
      {"HTTPS://IdentityToolkit.GoogleAPIs.COM/v1/x#frag", "https://identitytoolkit.googleapis.com/v1/x#frag"},
      {"https://identitytoolkit%2Egoogleapis.com/v1/x", "https://identitytoolkit.googleapis.com/v1/x"},
      {"https://identitytoolkit.googleapis.com:8443/v1/x", std::nullopt},
      {"http://identitytoolkit.googleapis.com/v1/x", std::nullopt},
      {"ftp://identitytoolkit.googleapis.com/v1/x", std::nullopt},
      {"https://user@identitytoolkit.googleapis.com/v1/x", std::nullopt},
      {"https://:secret@identitytoolkit.googleapis.com/v1/x", std::nullopt},
      {"https://@identitytoolkit.googleapis.com/v1/x", std::nullopt},
      {"https://evil.example\\@identitytoolkit.googleapis.com/", std::nullopt},
      {"https://identitytoolkit.googleapis.com\\@evil.example/", std::nullopt},
      {"https://identitytoolkit.googleapis.com.evil.example/", std::nullopt},
      {"https://eu.identitytoolkit.googleapis.com/v1/x", std::nullopt},
      {"https://project.firebaseapp.com/__/auth/handler", std::nullopt},
      {"https://identitytoolkit.googleapis.com./v1/x", std::nullopt},
      {"https://127.0.0.1/v1/x", std::nullopt},
      {"not a url", std::nullopt, kInvalidUrl},
      {"/v1/accounts:signUp", std::nullopt, kInvalidUrl},
      {"https://identitytoolkit.googleapis.com/a b", std::nullopt, kInvalidUrl},
      {std::string("https://identitytoolkit.googleapis.com\0.evil.example/", 53), std::nullopt, kInvalidUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto checked = check_firebase_request(fetch(c.url), production, {});
    if (c.sent) {
      ASSERT_TRUE(checked.has_value()) << checked.error();
      EXPECT_EQ(checked->url.text(), *c.sent);
    } else {
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(FirebaseAuthCheck, MethodBodyAndHeadersInTheirOrder) {
  const IdentityEndpoints production = production_deployment().identity;
  const std::string url = "https://identitytoolkit.googleapis.com/v1/x";
  const std::string mib(1 << 20, 'b');
  struct Case {
    const char* name;
    FirebaseAuthFetchRequest request;
    std::expected<std::vector<std::pair<std::string, std::string>>, std::string> headers;
  } cases[] = {
      {"destination before method", fetch("http://identitytoolkit.googleapis.com/", "PUT"),
       std::unexpected(std::string(kNotAllowed))},
      {"lower-case post", fetch(url, "post"), std::unexpected("Firebase Auth method is not allowed.")},
      {"DELETE", fetch(url, "DELETE"), std::unexpected("Firebase Auth method is not allowed.")},
      {"GET with exactly 1 MiB", fetch(url, "GET", {}, mib), std::vector<std::pair<std::string, std::string>>{}},
      {"one byte more", fetch(url, "POST", {}, mib + "b"), std::unexpected("Firebase Auth request body is too large.")},
      {"body before headers", fetch(url, "POST", {{"Bad Name", "v"}}, mib + "b"),
       std::unexpected("Firebase Auth request body is too large.")},
      {"filtered and lower-cased",
       fetch(url, "POST",
             {{"Origin", "quavo://localhost"},
              {"Cookie", "a=b"},
              {"HOST", "evil.example"},
              {"Content-Length", "999"},
              {"Referer", "x"},
              {"Connection", "keep-alive"},
              {"Transfer-Encoding", "chunked"},
              {"   ", "dropped"},
              {"\u3000X-Client-Version\t", " Chrome/JsCore/10.0 "},
              {"Content-Type", "application/json"},
              {"x-client-version", "later wins"},
              {"X-Empty", ""}}),
       std::vector<std::pair<std::string, std::string>>{
           {"x-client-version", "later wins"}, {"content-type", "application/json"}, {"x-empty", ""}}},
      {"space inside a name", fetch(url, "POST", {{"X Client", "v"}}), std::unexpected(std::string(kInvalidHeader))},
      {"non-ASCII name", fetch(url, "POST", {{"X-\u00e9", "v"}}), std::unexpected(std::string(kInvalidHeader))},
      {"line feed in a value", fetch(url, "POST", {{"X-A", "a\nInjected: 1"}}), std::unexpected(std::string(kInvalidHeader))},
      {"DEL in a value", fetch(url, "POST", {{"X-A", "a\x7f"}}), std::unexpected(std::string(kInvalidHeader))},
      {"tab and UTF-8 in a value", fetch(url, "POST", {{"X-A", "a\tb \u00e9"}}),
       std::vector<std::pair<std::string, std::string>>{{"x-a", "a\tb \u00e9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_firebase_request(c.request, production, {});
    if (c.headers) {
      ASSERT_TRUE(checked.has_value()) << checked.error();
      EXPECT_EQ(checked->headers, *c.headers);
    } else {
      EXPECT_EQ(checked.error(), c.headers.error());
    }
  }
}

TEST(FirebaseAuthCheck, ProductionHasNoTestHosts) {
  const IdentityEndpoints production = production_deployment().identity;
  EXPECT_EQ(production.scheme, "https");
  EXPECT_EQ(production.port, 443);
  for (const auto& host : production.hosts) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
    EXPECT_EQ(host.find("localhost"), std::string::npos) << host;
  }
}

// The identity service on loopback; the test deployment allows nothing else.
class FirebaseAuthForwarding : public ::testing::Test {
 protected:
  FirebaseAuthForwarding() {
    for (const char* path : {"/v1/accounts:signUp", "/v1/x"}) {
      identity.route(path, [this](const ReceivedRequest&) {
        std::lock_guard lock(mutex);
        return answer;
      });
    }
  }
  void set_answer(Reply reply) {
    std::lock_guard lock(mutex);
    answer = std::move(reply);
  }
  std::expected<nlohmann::ordered_json, std::string> call(FirebaseAuthFetchRequest request) {
    return firebase_auth_fetch(request, loopback_deployment(identity.port()).identity, limits);
  }
  std::string url(std::string_view path) const { return identity.url(path); }

  std::mutex mutex;
  Reply answer;
  TestServer identity;
  FirebaseAuthLimits limits;
};

TEST_F(FirebaseAuthForwarding, SendsTheFilteredRequestAndPassesTheReplyThrough) {
  set_answer({.status = 400,
              .headers = {{"Content-Type", "application/json; charset=UTF-8"}, {"Set-Cookie", "s=1"}},
              .body = R"({"error":{"code":400,"message":"EMAIL_EXISTS"}})"});
  const auto reply = call(fetch(url("/v1/accounts:signUp?key=k1"), "POST",
                                {{"Origin", "quavo://localhost"},
                                 {"Cookie", "a=b"},
                                 {"Host", "evil.example"},
                                 {"Content-Length", "999"},
                                 {"Referer", "quavo://localhost/"},
                                 {"X-Client-Version", "JsCore/10"},
                                 {"Content-Type", "application/json"}},
                                R"({"email":"a@b.c"})"));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->dump(),
            R"({"status":400,"statusText":"Bad Request","headers":{"content-type":"application/json; charset=UTF-8"},)"
            R"("body":"{\"error\":{\"code\":400,\"message\":\"EMAIL_EXISTS\"}}"})");

  const auto requests = identity.received();
  ASSERT_EQ(requests.size(), 1u);
  const ReceivedRequest& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/accounts:signUp?key=k1");
  EXPECT_EQ(seen.body, R"({"email":"a@b.c"})");
  EXPECT_EQ(seen.header("host"), "127.0.0.1:" + std::to_string(identity.port()));
  EXPECT_EQ(seen.header("content-length"), "17");
  EXPECT_EQ(seen.header("x-client-version"), "JsCore/10");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  for (const char* name : {"origin", "cookie", "referer", "transfer-encoding", "expect", "user-agent"}) {
    EXPECT_EQ(seen.header(name), std::nullopt) << name;
  }
}

TEST_F(FirebaseAuthForwarding, RepliesAreReturnedAsTheyCome) {
  struct Case {
    const char* name;
    FirebaseAuthFetchRequest request;
    Reply answer;
    std::string json;
  } cases[] = {
      {"302 not followed", fetch(url("/v1/x"), "GET"), {302, {{"Location", "/v1/elsewhere"}}, "moved"},
       R"({"status":302,"statusText":"Found","headers":{},"body":"moved"})"},
      {"GET with a body", fetch(url("/v1/x"), "GET", {}, "q=1"), {200, {{"Content-Type", "text/plain"}}, "ok"},
       R"({"status":200,"statusText":"OK","headers":{"content-type":"text/plain"},"body":"ok"})"},
      {"non-ASCII content type", fetch(url("/v1/x")), {200, {{"Content-Type", "text/plain; name=\xc3\xa9"}}, ""},
       R"({"status":200,"statusText":"OK","headers":{},"body":""})"},
      {"no standard reason, invalid UTF-8", fetch(url("/v1/x")), {299, {}, "a\xff"},
       R"({"status":299,"statusText":"","headers":{},"body":"a\ufffd"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_answer(c.answer);
    const auto before = identity.received().size();
    const auto reply = call(c.request);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, nlohmann::ordered_json::parse(c.json));
    const auto requests = identity.received();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, c.request.method);
    EXPECT_EQ(requests.back().body, c.request.body.value_or(""));
    EXPECT_EQ(requests.back().header("content-type"), std::nullopt);  // none of the client's own
  }
}

TEST_F(FirebaseAuthForwarding, ClientFailuresRejectWithTheirDescription) {
  limits.max_reply_bytes = 8;
  set_answer({.status = 200, .headers = {}, .body = "123456789"});
  EXPECT_EQ(call(fetch(url("/v1/x"))).error(), "request or response body error: the body is larger than 8 bytes");

  limits.request_timeout = 50ms;
  identity.set_faults("/v1/x", {.stall = true});
  const auto stalled = call(fetch(url("/v1/x")));
  EXPECT_NE(stalled.error().find("timed out"), std::string::npos) << stalled.error();
  identity.release_stalls();
}

}  // namespace
}  // namespace quavora::app
