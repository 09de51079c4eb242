#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "engine_control/engine_client.hpp"
#include "quavora/platform/http_test_server.hpp"

namespace quavora::app {
namespace {

using http_testing::Faults;
using http_testing::ReceivedRequest;
using http_testing::Reply;
using http_testing::TestServer;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::string describe(const EngineResult& result) { return result ? result->dump() : "error: " + result.error(); }

Reply json_reply(unsigned status, std::string body) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

TEST(EngineRequest, MapsAnswersToResultsAndFailures) {
  TestServer engine;
  struct Case {
    unsigned status;
    std::string body;
    EngineResult expected;
  };
  const Case cases[] = {
      {200, R"({"state":"ready","b":1,"a":2})", Json::parse(R"({"state":"ready","b":1,"a":2})")},
      {201, "[]", Json::array()},
      {500, R"({"detail":"Device busy.","error":"other"})", std::unexpected("Device busy.")},
      {500, R"({"detail":5})", std::unexpected("Quavora Engine request failed.")},
      {500, R"({"detail":5,"error":"not this one"})", std::unexpected("Quavora Engine request failed.")},
      {400, R"({"error":"Select a device."})", std::unexpected("Select a device.")},
      {409, R"({"reason":"x"})", std::unexpected("Quavora Engine request failed.")},
      {500, R"(["detail"])", std::unexpected("Quavora Engine request failed.")},
      {200, "", std::unexpected("Quavora Engine returned an unreadable response (HTTP 200).")},
      {200, "<html>ok</html>", std::unexpected("Quavora Engine returned an unreadable response (HTTP 200).")},
      {502, "Bad gateway", std::unexpected("Quavora Engine returned an unreadable response (HTTP 502).")},
      {200, R"({"a":1,"a":2})", std::unexpected("Quavora Engine returned an unreadable response (HTTP 200).")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    engine.route("/case" + std::to_string(i), [&](const ReceivedRequest&) { return json_reply(c.status, c.body); });
    const auto result =
        engine_request({engine.base_url(), "tok"}, "/case" + std::to_string(i), "GET", std::nullopt, std::nullopt);
    EXPECT_EQ(describe(result), describe(c.expected)) << c.status << " " << c.body;
  }
}

TEST(EngineRequest, SendsTokenBodiesAndHeaders) {
  TestServer engine;
  engine.route("/product/levels", [](const ReceivedRequest&) { return json_reply(200, "{}"); });
  engine.route("/product/reference", [](const ReceivedRequest&) { return json_reply(200, "{}"); });
  const EngineEndpoint endpoint{engine.base_url(), "secret-token"};

  ASSERT_TRUE(engine_request(endpoint, "/product/levels", "POST", Json{{"mic", 0.5}}, std::nullopt));
  ASSERT_TRUE(engine_request(endpoint, "/product/reference", "POST", std::nullopt, std::string("RIFF\0", 5),
                             {{"Content-Type", "application/octet-stream"}, {"X-Reference-ID", "abc"}}));
  ASSERT_TRUE(engine_request(endpoint, "/product/levels", "PUT", std::nullopt, std::nullopt));

  const auto requests = engine.received();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.header("authorization"), "Bearer secret-token");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"mic":0.5})");
  EXPECT_EQ(requests[1].header("content-type"), "application/octet-stream");
  EXPECT_EQ(requests[1].header("x-reference-id"), "abc");
  EXPECT_EQ(requests[1].body, std::string("RIFF\0", 5));
  EXPECT_EQ(requests[2].method, "GET");  // any method other than POST goes as GET
}

TEST(EngineRequest, OnlyTheStatusRouteHasTheShortLimit) {
  TestServer engine;
  engine.route("/product/status", [](const ReceivedRequest&) { return json_reply(200, R"({"state":"running"})"); },
               Faults{.stall = true});
  EngineControlLimits limits;
  limits.product_status_timeout = 150ms;
  const EngineEndpoint endpoint{engine.base_url(), "tok"};

  // Another path to the same slow route waits on; the exact path gives up at its own limit.
  auto other = std::async(std::launch::async, [&] {
    return engine_request(endpoint, "/product/status?verbose=1", "GET", std::nullopt, std::nullopt, {}, limits);
  });
  ASSERT_TRUE(engine.wait_for_requests("/product/status", 1, 10s));
  const auto status = engine_request(endpoint, "/product/status", "GET", std::nullopt, std::nullopt, {}, limits);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("error sending request: ")) << status.error();
  EXPECT_NE(status.error().find("timed out"), std::string::npos) << status.error();

  engine.release_stalls();  // the first request has now waited longer than the status limit
  const auto answered = other.get();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ((*answered)["state"], "running");
}

TEST(EngineClients, OnlyTheSharedClientUsesTheProxyVariables) {
  TestServer engine;
  TestServer proxy;
  engine.route("/health", [](const ReceivedRequest&) { return json_reply(200, R"({"via":"direct"})"); });
  proxy.route("/health", [](const ReceivedRequest&) { return json_reply(200, R"({"via":"proxy"})"); });

  struct SavedVariable {
    std::string name;
    std::optional<std::string> value;
    explicit SavedVariable(std::string n) : name(std::move(n)) {
      if (const char* v = std::getenv(name.c_str())) value = v;
    }
    ~SavedVariable() {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  };
  const SavedVariable saved[] = {SavedVariable("http_proxy"), SavedVariable("no_proxy"), SavedVariable("NO_PROXY")};
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  const auto local = engine_request({engine.base_url(), "tok"}, "/health", "GET", std::nullopt, std::nullopt);
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ((*local)["via"], "direct");
  EXPECT_EQ(proxy.received().size(), 0u);  // the token never reached the proxy

  const auto shared = shared_http_client().send({.url = engine.url("/health")});
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(shared->body, R"({"via":"proxy"})");
  ASSERT_EQ(proxy.received().size(), 1u);
  EXPECT_EQ(proxy.received()[0].target, engine.url("/health"));
  EXPECT_EQ(proxy.received()[0].header("user-agent"), "Quavora-Live/2");
}

TEST(EngineClient, HealthDevicesAndLevels) {
  TestServer engine;
  engine.route("/health", [](const ReceivedRequest&) { return json_reply(200, R"({"state":"loading"})"); });
  engine.route("/devices", [](const ReceivedRequest&) {
    return json_reply(500, R"({"devices":[{"id":"out-1","name":"Speakers","maxOutputChannels":2}]})");
  });
  engine.route("/product/levels", [](const ReceivedRequest&) { return json_reply(200, "{}"); });
  NativeEngineState state;

  EXPECT_FALSE(engine_health(state));  // nothing recorded, nothing asked
  state.engine_endpoint.replace(EngineEndpoint{engine.base_url(), "tok"});
  const auto healthy = engine_health(state);
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->token, "tok");
  state.engine_endpoint.replace(EngineEndpoint{engine.base_url() + "/nowhere", "tok"});
  EXPECT_FALSE(engine_health(state));

  // The status of the device list is not looked at; a body without JSON gives null.
  EXPECT_EQ(fetch_engine_devices(engine.base_url(), "tok")[0]["id"], "out-1");
  EXPECT_TRUE(fetch_engine_devices(engine.base_url() + "/nowhere", "tok").is_null());

  const EngineEndpoint endpoint{engine.base_url(), "tok"};
  push_levels_to_engine(state, endpoint);
  EXPECT_EQ(engine.requests("/product/levels"), 0u);
  state.level_settings.replace(Json{{"outputLevel", 0.8}});
  push_levels_to_engine(state, endpoint);
  ASSERT_EQ(engine.requests("/product/levels"), 1u);
  EXPECT_EQ(engine.received().back().body, R"({"outputLevel":0.8})");
}

TEST(EngineClient, OutputDeviceResolution) {
  const auto devices = Json::parse(R"([
    {"id":"mic-1","name":"USB Mic","maxInputChannels":1,"maxOutputChannels":0},
    "not a device",
    {"id":"spk-1","name":"Speakers","maxOutputChannels":2},
    {"id":"hdmi","name":"Display","maxOutputChannels":2.0},
    {"id":7,"name":"Numbered","maxOutputChannels":2},
    {"id":"neg","name":"Negative","maxOutputChannels":-2},
    {"id":"spk-2","name":"Speakers","maxOutputChannels":8}
  ])");
  const struct {
    Json devices;
    std::string wanted;
    std::string resolved;
  } cases[] = {
      {devices, "spk-1", "spk-1"},
      {devices, "Speakers", "spk-1"},    // the first match wins
      {devices, "USB Mic", "USB Mic"},   // an input device is not an output
      {devices, "Display", "Display"},   // a float channel count does not count
      {devices, "Numbered", "Numbered"}, // a matching entry without a text id
      {devices, "Negative", "Negative"},
      {devices, "missing", "missing"},
      {Json{{"devices", devices}}, "Speakers", "Speakers"},
  };
  for (const auto& c : cases) EXPECT_EQ(output_devices(c.devices, c.wanted), c.resolved) << c.wanted;
}

}  // namespace
}  // namespace quavora::app
