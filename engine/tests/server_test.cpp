// The real `quavora-engine serve` process on a free port.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <filesystem>

#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/http_client.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "support/engine_process.hpp"

namespace quavora::engine {
namespace {

using testing::EngineProcess;
using testsupport::HttpRequest;
using testsupport::HttpResult;
using nlohmann::json;

constexpr const char* kToken = "test-token-1234";
constexpr const char* kUnauthorized = R"({"detail":"Unauthorized local engine request."})";

std::vector<std::string> token_args() { return {"--token", kToken, "--effects-only", "1"}; }

HttpRequest post_json(std::string target, std::string body, std::string content_type = "application/json") {
  HttpRequest req{.method = "POST", .target = std::move(target), .body = std::move(body)};
  req.headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
  if (!content_type.empty()) req.headers.emplace_back("Content-Type", content_type);
  return req;
}

// Keys of a JSON object in the order the text writes them.
std::vector<std::string> key_order(const std::string& text) {
  const auto document = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
  return keys;
}

class TokenEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine_ = new EngineProcess(token_args()); }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static EngineProcess* engine_;
};
EngineProcess* TokenEngine::engine_ = nullptr;

TEST_F(TokenEngine, BearerAuthentication) {
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  } cases[] = {
      {"exact header", "/health", {{"Authorization", "Bearer test-token-1234"}}, 200},
      {"lower-case header name", "/health", {{"authorization", "Bearer test-token-1234"}}, 200},
      {"lower-case scheme", "/health", {{"Authorization", "bearer test-token-1234"}}, 401},
      {"two blanks", "/health", {{"Authorization", "Bearer  test-token-1234"}}, 401},
      {"missing", "/health", {}, 401},
      {"wrong token", "/health", {{"Authorization", "Bearer test-token-1235"}}, 401},
      {"prefix of the token", "/health", {{"Authorization", "Bearer test-token"}}, 401},
      {"first of two headers counts (wrong first)", "/health",
       {{"Authorization", "Bearer nope"}, {"Authorization", "Bearer test-token-1234"}}, 401},
      {"first of two headers counts (right first)", "/health",
       {{"Authorization", "Bearer test-token-1234"}, {"Authorization", "Bearer nope"}}, 200},
      {"non-ASCII value", "/health", {{"Authorization", "Bearer test-token-1234\xc3\xa9"}}, 401},
      {"unknown path without header", "/nowhere", {}, 401},
      {"unknown path with header", "/nowhere", {{"Authorization", "Bearer test-token-1234"}}, 404},
      {"stream needs no bearer header", "/stream", {}, 400},
      {"stream with trailing slash", "/stream/", {}, 401},
      {"query does not change the path", "/health?x=1", {{"Authorization", "Bearer test-token-1234"}}, 200},
  };
  for (const auto& c : cases) {
    const auto result = engine_->request(HttpRequest{.target = c.target, .headers = c.headers});
    EXPECT_EQ(result.status, c.status) << c.what;
    if (c.status == 401) {
      EXPECT_EQ(result.body, kUnauthorized) << c.what;
      EXPECT_EQ(result.header("content-type"), "application/json") << c.what;
      EXPECT_FALSE(result.header("access-control-allow-origin")) << c.what;
    }
    if (c.status == 404) {
      EXPECT_EQ(result.body, "") << c.what;
    }
  }
}

TEST_F(TokenEngine, CrossOriginAndMethods) {
  const auto preflight = engine_->request(HttpRequest{
      .method = "OPTIONS", .target = "/product/start", .headers = {{"Access-Control-Request-Method", "POST"},
                                                                   {"Origin", "http://example.test"}}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "*");
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "*");
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "*");

  const auto options = engine_->request(HttpRequest{.method = "OPTIONS", .target = "/product/start"});
  EXPECT_EQ(options.status, 405);
  EXPECT_EQ(options.header("allow"), "POST");

  const auto health = engine_->get("/health", kToken);
  EXPECT_EQ(health.header("access-control-allow-origin"), "*");
  EXPECT_EQ(health.header("access-control-expose-headers"), "*");
  EXPECT_EQ(health.header("vary"), "origin, access-control-request-method, access-control-request-headers");

  auto head = engine_->request(HttpRequest{.method = "HEAD", .target = "/health",
                                           .headers = {{"Authorization", std::string("Bearer ") + kToken}}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-length"), std::to_string(health.body.size()));

  const auto post_health = engine_->request(post_json("/health", "{}"));
  EXPECT_EQ(post_health.status, 405);
  EXPECT_EQ(post_health.header("allow"), "GET,HEAD");
  EXPECT_EQ(post_health.body, "");
  const auto get_start = engine_->get("/product/start", kToken);
  EXPECT_EQ(get_start.status, 405);
  EXPECT_EQ(get_start.header("allow"), "POST");
}

TEST_F(TokenEngine, BodyRejections) {
  struct Case {
    const char* what;
    std::string target, body, content_type;
    unsigned status;
    std::string text;
  } cases[] = {
      {"no content type", "/configure", "{}", "", 415, "Expected request with `Content-Type: application/json`"},
      {"text/json", "/configure", "{}", "text/json", 415, "Expected request with `Content-Type: application/json`"},
      {"json prefix only", "/configure", "{}", "application/jsonx", 415,
       "Expected request with `Content-Type: application/json`"},
      {"not JSON", "/configure", "{", "application/json", 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {"wrong type", "/configure", R"({"use_ema":1})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: use_ema: invalid type: integer `1`, expected a "
       "boolean at line 1 column 12"},
      {"levels as a short array", "/product/levels", "[1,2,3]", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 3, expected struct LevelsRequest "
       "with 4 elements at line 1 column 7"},
  };
  for (const auto& c : cases) {
    const auto result = engine_->request(post_json(c.target, c.body, c.content_type));
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.body, c.text) << c.what;
    EXPECT_EQ(result.header("content-type"), "text/plain; charset=utf-8") << c.what;
  }
  const auto suffixed = engine_->request(post_json("/configure", "{}", "Application/Vnd.Test+JSON; charset=utf-8"));
  EXPECT_EQ(suffixed.status, 200);
}

TEST_F(TokenEngine, BodyLimits) {
  const std::size_t two_mib = 2 * 1024 * 1024;
  const std::string body = R"({"input_device":"nowhere","output_device":"nowhere"})";
  std::string at_limit = body + std::string(two_mib - body.size(), ' ');
  EXPECT_EQ(engine_->request(post_json("/product/start", at_limit)).status, 409);  // reaches the route
  const auto over = engine_->request(post_json("/product/start", at_limit + " "));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");

  const std::size_t sixty_four_mib = 64 * 1024 * 1024;
  const std::string reference(sixty_four_mib, 'R');
  EXPECT_EQ(engine_->request(post_json("/product/reference", reference, "audio/wav")).status, 409);
  EXPECT_EQ(engine_->request(post_json("/reference", std::string(3'000'000, 'R'), "")).status, 409);
  const auto big = engine_->request(post_json("/product/reference", reference + "R", "audio/wav"));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(TokenEngine, Configure) {
  const std::string refusal =
      R"({"detail":"The Ostrel development engine currently supports the production EMA six-second reference profile only."})";
  const std::string profile =
      R"({"mask_target_condition":false,"native":true,"ok":true,"optimize_reference":true,"reference":null,"reference_seconds":6,"weights":"ema"})";
  struct Case {
    std::string body;
    unsigned status;
    std::string reply;
  } cases[] = {
      {"{}", 200, profile},
      {R"({"use_ema":null,"mask_target_condition":false,"optimize_reference":true,"reference_seconds":6})", 200,
       profile},
      {R"({"use_ema":true,"unknown":[1,{"a":2}]})", 200, profile},
      {R"({"reference_seconds":5})", 409, refusal},
      {R"({"use_ema":false})", 409, refusal},
      {R"({"mask_target_condition":true})", 409, refusal},
      {R"({"optimize_reference":false})", 409, refusal},
  };
  for (const auto& c : cases) {
    const auto result = engine_->request(post_json("/configure", c.body));
    EXPECT_EQ(result.status, c.status) << c.body;
    EXPECT_EQ(result.body, c.reply) << c.body;
  }
}

TEST_F(TokenEngine, EffectsOnlyHealthStatusAndDevices) {
  const auto health = json::parse(engine_->get("/health", kToken).body);
  EXPECT_EQ(health["state"], "ready");
  EXPECT_EQ(health["effects_only"], true);
  EXPECT_EQ(health["auth_required"], true);
  EXPECT_EQ(health["reference"], nullptr);
  EXPECT_EQ(health["reference_id"], nullptr);
  EXPECT_EQ(health["protocol_version"], 14);
  EXPECT_FALSE(health.contains("device") || health.contains("model_precision") || health.contains("acoustic_cache"));

  const auto status_text = engine_->get("/product/status", kToken).body;
  const auto status = json::parse(status_text);
  EXPECT_EQ(status["state"], "idle");
  EXPECT_EQ(status["qualityMode"], "adaptive");
  EXPECT_EQ(status["qualityLabel"], "Adaptive (Ostrel + LavaSR)");
  EXPECT_EQ(status["postProcessor"], "lavasr");
  EXPECT_EQ(status["status"], "ready");
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["native"], true);
  EXPECT_EQ(status["currentMs"], 160);
  EXPECT_EQ(status["targetMaxRtf"], 0.82);
  EXPECT_EQ(status["lavasrActive"], nullptr);
  EXPECT_EQ(status.size(), 29u + 4u);
  const auto keys = key_order(status_text);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << status_text;
  EXPECT_EQ(json::parse(status_text)["defaults"],
            json::parse(R"({"futureMs":80,"latencyOverride":false,"leveler":true,"optimizedReference":true,
                "outputBufferMs":80,"outputMarginMs":40.0,"phaseAlign":false,"referenceSeconds":6,"smoothMs":20,
                "upsampler":"lavasr","vad":true,"weights":"ema"})"));

}

TEST(EngineServe, LevelsRoute) {
  EngineProcess engine(token_args());
  const std::string start = R"({"gate":"auto","mic":1.0,"monitor":1.0,"ok":true,"output":1.0})";
  struct Step {
    std::string body;
    unsigned status;
    std::string reply;
  } steps[] = {
      {"{}", 200, start},
      {R"({"mic":3,"output":-1,"monitor":1.2})", 200,
       R"({"gate":"auto","mic":2.0,"monitor":1.2000000476837158,"ok":true,"output":0.0})"},
      {R"({"mic":null,"gate":-69.9})", 200,
       R"({"gate":-69.9000015258789,"mic":2.0,"monitor":1.2000000476837158,"ok":true,"output":0.0})"},
      {R"({"gate":-70})", 200, R"({"gate":-70.0,"mic":2.0,"monitor":1.2000000476837158,"ok":true,"output":0.0})"},
      {R"({"gate":-75})", 400, R"({"error":"The voice gate level must be between -70 and -20 dBFS.","ok":false})"},
      {R"({"gate":"AUTO"})", 400, R"({"error":"The voice gate is \"auto\" or a level in dBFS.","ok":false})"},
      {R"({"output":1e39,"gate":-20,"mic":1})", 400, R"({"error":"output must be a number.","ok":false})"},
      {R"({"gate":"auto","mic":0.5,"output":1,"monitor":1})", 200, R"({"gate":"auto","mic":0.5,"monitor":1.0,"ok":true,"output":1.0})"},
      {R"({"gate":true})", 422,
       "Failed to deserialize the JSON body into the target type: gate: data did not match any variant of untagged "
       "enum GateSetting at line 1 column 13"},
      {R"({"mic":"0.5"})", 422,
       "Failed to deserialize the JSON body into the target type: mic: invalid type: string \"0.5\", expected f32 at "
       "line 1 column 12"},
  };
  for (const auto& step : steps) {
    const auto result = engine.request(post_json("/product/levels", step.body));
    EXPECT_EQ(result.status, step.status) << step.body;
    EXPECT_EQ(result.body, step.reply) << step.body;
  }
}

TEST_F(TokenEngine, KeepAliveServesSeveralRequestsOnOneConnection) {
  const std::string request = std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") +
                              kToken + "\r\n\r\n";
  const std::string last = std::string("GET /devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") +
                           kToken + "\r\nConnection: close\r\n\r\n";
  const auto reply = testsupport::raw_exchange(engine_->port(), request + request + last);
  std::size_t responses = 0;
  for (std::size_t pos = 0; (pos = reply.find("HTTP/1.1 200 OK", pos)) != std::string::npos; ++pos) ++responses;
  EXPECT_EQ(responses, 3u);
}

TEST(EngineServe, DevicesRouteListsTheAudioSystem) {
  EngineProcess engine({"--no-auth", "1", "--effects-only", "1"},
                       {{"QUAVORA_AUDIO_SIM", R"([{"name": "Desk Mic", "input": {"channels": 2, "rates": [44100], "rate": 44100}}])"}});
  const std::string expected =
      R"j({"devices":[{"defaultSampleRate":44100.0,"id":"Desk Mic","isDefaultInput":true,"isDefaultOutput":false,)j"
      R"j("legacyIds":["0"],"maxInputChannels":2,"maxOutputChannels":0,"name":"Desk Mic"}],"ok":true})j";
  EXPECT_EQ(engine.get("/devices").body, expected);
  EXPECT_EQ(engine.get("/devices?refresh=1").body, expected);

  EngineProcess broken({"--no-auth", "1", "--effects-only", "1"}, {{"QUAVORA_AUDIO_SIM", "/nonexistent/devices.json"}});
  const auto refused = broken.get("/devices");
  EXPECT_EQ(refused.status, 409);
  EXPECT_TRUE(json::parse(refused.body)["detail"].is_string()) << refused.body;
}

TEST(EngineServe, EffectsOnlyPipelineRoutes) {
  EngineProcess engine(token_args());
  const auto post = [&](const std::string& target, const std::string& body) {
    const auto result = engine.request(post_json(target, body));
    return std::pair{result.status, json::parse(result.body)};
  };
  const std::string start = R"({"input_device":"Built-in Microphone","output_device":"Voice Changer Output",)"
                            R"("quality_mode":"Adaptive","latency_override":{"current_ms":1,"future_ms":0,)"
                            R"("smooth_ms":0,"margin_ms":0}})";

  auto [status, reply] = post("/product/monitor", R"({"monitor_device":"Built-in Speakers"})");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(reply["detail"], "Start the voice changer before changing monitoring.");
  std::tie(status, reply) = post("/product/prewarm", "");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(reply["detail"], "The voice model isn't installed. Effect voices work without it.");
  std::tie(status, reply) = post("/product/start", R"({"input_device":"a","output_device":"b","reference_id":"v"})");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(reply["detail"], "The voice model isn't installed. Effect voices work without it.");

  for (int round = 0; round < 2; ++round) {  // a second start replaces the first pipeline
    std::tie(status, reply) = post("/product/start", start);
    ASSERT_EQ(status, 200) << reply;
    EXPECT_EQ(reply["state"], "running");
    EXPECT_EQ(reply["qualityMode"], "effects");
    EXPECT_EQ(reply["qualityLabel"], "Effects only (Ostrel, no voice model)");
    EXPECT_EQ(reply["postProcessor"], "off");
    EXPECT_EQ(reply["sampleRate"], 48000);
    EXPECT_EQ(reply["ok"], true);
  }
  const auto running = json::parse(engine.get("/product/status", kToken).body);
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["postProcessor"], "lavasr");

  std::tie(status, reply) = post("/product/effect", R"({"id":"robot","preset":{"name":"Robot","chain":[]}})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["effectId"], "robot");
  EXPECT_EQ(reply["effect"], json::parse(R"({"id":"robot","latencyMs":0.0,"name":"Robot"})"));
  std::tie(status, reply) = post("/product/effect", R"({"preset":{"chain":{}}})");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(reply["detail"], "chain must be an array");

  std::tie(status, reply) = post("/product/monitor", R"({"monitor_device":"Built-in Speakers"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["monitorDevice"], "Built-in Speakers");
  std::tie(status, reply) = post("/product/monitor", R"({"monitor_device":"Headphones"})");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(reply["detail"], "No output device matching \"headphones\".");
  std::tie(status, reply) = post("/product/monitor", "{}");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["monitorDevice"], nullptr);

  std::tie(status, reply) = post("/product/start", R"({"input_device":"Camera","output_device":"Voice Changer Output"})");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(reply["detail"], "No input device matching \"camera\".");
  // The failed start left the previous pipeline stopped in place.
  EXPECT_EQ(json::parse(engine.get("/product/status", kToken).body)["qualityMode"], "effects");

  for (int round = 0; round < 2; ++round) {
    std::tie(status, reply) = post("/product/stop", "");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply["state"], "idle");
    EXPECT_EQ(reply["ok"], true);
  }
  // The effect selection outlives the pipeline and applies to the next start.
  std::tie(status, reply) = post("/product/start", start);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(reply["effectName"], "Robot");
}

TEST(EngineServe, HealthReportsLoadingThenReady) {
  const auto root = std::filesystem::temp_directory_path() / ("quavora-health-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  tools::FixtureOptions slow;
  slow.faults.push_back(tools::FunctionFaults{.function = "encode", .load_delay_ms = 2500});
  ASSERT_TRUE(tools::write_fixture_models(root / "models", slow).has_value());

  EngineProcess engine({"--no-auth", "1", "--model-root", (root / "models").string()},
                       {{"HOME", (root / "home").string()}});
  const auto text = engine.get("/health").body;
  const auto loading = json::parse(text);
  EXPECT_EQ(key_order(text), (std::vector<std::string>{"accelerator", "auth_required", "effects_only", "product",
                                                        "protocol_version", "runtime", "state"}));
  EXPECT_EQ(loading["state"], "loading");
  EXPECT_EQ(loading["effects_only"], false);
  EXPECT_EQ(loading["auth_required"], false);
  EXPECT_EQ(loading["product"]["state"], "idle");
  EXPECT_EQ(engine.request(HttpRequest{.method = "POST", .target = "/product/prewarm"}).status, 503);

  ASSERT_TRUE(engine.child().wait_for_stderr_line(
      [](const std::string& l) { return l.find("loaded coreml-fp32 graph on coreml-gpu in ") != std::string::npos; },
      std::chrono::seconds(60)));
  // The line comes as the load ends; the state turns ready right after it.
  json ready;
  ASSERT_TRUE(testsupport::eventually([&] {
    ready = json::parse(engine.get("/health").body);
    return ready["state"] != "loading";
  }));
  EXPECT_EQ(ready["state"], "ready");
  EXPECT_EQ(ready["model_precision"], "coreml-fp32");
  EXPECT_EQ(ready["acoustic_cache"],
            "Smallest([TailShape { rec: 21, kdec: 31, out_len: 6080 }, TailShape { rec: 33, kdec: 43, out_len: 9920 }])");
  for (const char* key : {"reference", "reference_id", "reference_scope", "reference_details"})
    EXPECT_EQ(ready[key], nullptr) << key;
  EXPECT_EQ(ready.size(), 26u);
  EXPECT_EQ(engine.request(HttpRequest{.method = "POST", .target = "/product/prewarm"}).body,
            R"({"alreadyWarm":true,"native":true,"ok":true,"upsampler":"lavasr"})");
  std::filesystem::remove_all(root);
}

TEST(EngineServe, EffectsOnlyLineComesFirstAndNoModelThread) {
  EngineProcess engine({"--no-auth", "1", "--effects-only", "1"});
  const auto err = engine.child().err();
  const auto effects = err.find("[ostrel-engine] effects only: no voice model loaded\n");
  const auto listening = err.find("[ostrel-engine] protocol 14 listening on http://127.0.0.1:");
  ASSERT_NE(effects, std::string::npos);
  ASSERT_NE(listening, std::string::npos);
  EXPECT_LT(effects, listening);
  EXPECT_EQ(engine.get("/health").status, 200);
}

TEST(EngineServe, OtherModelPrecisionEndsTheProcess) {
  // The model-load thread may end the process before or after the server starts listening.
  const auto result = testsupport::run_process(testsupport::ProcessSpec{
      .executable = QUAVORA_ENGINE_EXE,
      .args = {"serve", "--port", "0", "--no-auth", "1", "--model-root", "/nonexistent", "--model-precision",
               "coreml-fp16"}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("quavora-coreml-runner: This engine requires the coreml-fp32 Core ML model package.\n"),
            std::string::npos);
}

TEST(EngineServe, NoTokenRefusesPagesOfOtherHosts) {
  EngineProcess engine({"--no-auth", "1", "--effects-only", "1"});
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  } cases[] = {
      {{}, 200},
      {{{"Host", "localhost:9000"}}, 200},
      {{{"Host", "[::1]:9000"}}, 200},
      {{{"Origin", "http://localhost:5173"}}, 200},
      {{{"Origin", "http://127.0.0.1"}}, 200},
      {{{"Host", "attacker.example:8000"}}, 403},
      {{{"Host", "127.0.0.1.attacker.example"}}, 403},
      {{{"Origin", "https://attacker.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      // Each header once and well formed: a second one or a malformed one could be read otherwise.
      {{{"Origin", "http://localhost"}, {"Origin", "https://attacker.example"}}, 403},
      {{{"Origin", "http://localhost"}, {"Origin", "http://localhost"}}, 403},
      {{{"Origin", "http://127.0.0.1:80@attacker.example"}}, 403},
      {{{"Origin", "http://127.0.0.1/../attacker.example"}}, 403},
      {{{"Host", "127.0.0.1:80@attacker.example"}}, 400},
      {{{"Host", "localhost"}, {"Host", "attacker.example"}}, 400},
  };
  for (const auto& c : cases) {
    const auto result = engine.request(HttpRequest{.target = "/health", .headers = c.headers});
    EXPECT_EQ(result.status, c.status) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(EngineServe, WithTokenPagesOfOtherHostsNeedTheToken) {
  EngineProcess engine(token_args());
  const auto result = engine.request(HttpRequest{
      .target = "/health", .headers = {{"Host", "attacker.example"}, {"Authorization", std::string("Bearer ") + kToken}}});
  EXPECT_EQ(result.status, 200);
}

TEST(EngineServe, BindFailureLeavesThroughTheExitPath) {
  EngineProcess first(token_args());
  const auto result = testsupport::run_process(testsupport::ProcessSpec{
      .executable = QUAVORA_ENGINE_EXE,
      .args = {"serve", "--port", std::to_string(first.port()), "--token", "t", "--effects-only", "1"}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "[ostrel-engine] effects only: no voice model loaded\nquavora-coreml-runner: Address already in use\n");
}

TEST(EngineServe, ShutdownPaths) {
  for (const int signal : {SIGTERM, SIGINT}) {
    EngineProcess engine(token_args());
    ASSERT_EQ(engine.get("/health", kToken).status, 200);
    engine.child().send_signal(signal);
    const auto result = engine.child().wait(std::chrono::seconds(30));
    ASSERT_TRUE(result) << signal;
    EXPECT_EQ(result->exit_status, 0) << signal;
  }

  EngineProcess watched(token_args(), {{"QUAVORA_PARENT_LIFETIME_PIPE", "1"}});
  watched.child().close_stdin();
  const auto ended = watched.child().wait(std::chrono::seconds(30));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_status, 0);

  EngineProcess unwatched(token_args(), {{"QUAVORA_PARENT_LIFETIME_PIPE", "yes"}});
  unwatched.child().close_stdin();
  EXPECT_EQ(unwatched.get("/health", kToken).status, 200);
  EXPECT_TRUE(unwatched.child().running());
}

TEST(EngineServe, RequestInProgressFinishesBeforeExit) {
  EngineProcess engine(token_args());
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), engine.port()});
  const std::string head = std::string("POST /reference HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") +
                           kToken + "\r\nContent-Length: 8\r\nConnection: close\r\n\r\nRIFF";
  boost::asio::write(socket, boost::asio::buffer(head));
  // Once /health answers on another connection, the first request is being served.
  ASSERT_EQ(engine.get("/health", kToken).status, 200);
  engine.child().send_signal(SIGTERM);
  boost::asio::write(socket, boost::asio::buffer(std::string("WAVE")));
  std::string reply;
  char buf[4096];
  boost::system::error_code ec;
  for (std::size_t n; (n = socket.read_some(boost::asio::buffer(buf), ec)) > 0 || !ec;) reply.append(buf, n);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 409")) << reply;
  const auto result = engine.child().wait(std::chrono::seconds(30));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_status, 0);
}

}  // namespace
}  // namespace quavora::engine
