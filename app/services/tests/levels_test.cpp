#include "quavora/platform/http_test_server.hpp"
#include "service_fixture.hpp"

namespace quavora::app {
namespace {

using nlohmann::json;

using Levels = testing::ServiceTest;

TEST_F(Levels, PayloadsAreClampedIntoTheStoredKeys) {
  const struct {
    std::optional<json> payload;
    std::string stored;
  } cases[] = {
      {json{{"inputVolume", 3}}, R"({"mic":2.0})"},
      {json{{"outputVolume", -1}}, R"({"output":0.0})"},
      {json{{"monitorVolume", 0.5}}, R"({"monitor":0.5})"},
      {json{{"inputVolume", 1e308}}, R"({"mic":2.0})"},
      {json{{"voiceGate", -90}}, R"({"gate":-70.0})"},
      {json{{"voiceGate", -10}}, R"({"gate":-20.0})"},
      {json{{"voiceGate", -45.5}}, R"({"gate":-45.5})"},
      {json{{"voiceGate", "auto"}}, R"({"gate":"auto"})"},
      {json{{"voiceGate", "AUTO"}}, "{}"},
      {json{{"inputVolume", "1"}}, "{}"},
      {json{{"inputVolume", true}, {"outputVolume", nullptr}}, "{}"},
      {json{{"inputVolume", 1}, {"outputVolume", 1}, {"monitorVolume", 1}, {"voiceGate", -30}, {"other", 1}},
       R"({"mic":1.0,"output":1.0,"monitor":1.0,"gate":-30.0})"},
      {json::array({1, 2}), "{}"},
      {std::nullopt, "{}"},
  };
  for (const auto& c : cases) {
    engine().level_settings.replace(nlohmann::ordered_json::object());
    // No engine runs: the levels are kept and the call succeeds.
    EXPECT_EQ(answer("voiceTransformSetLevels", c.payload), R"({"ok":true,"error":null})");
    EXPECT_EQ(engine().level_settings.copy().dump(), c.stored) << (c.payload ? c.payload->dump() : "absent");
  }
}

TEST_F(Levels, UpdatesMergeIntoTheStoredSet) {
  engine().level_settings.replace("not an object");
  answer("voiceTransformSetLevels", json{{"voiceGate", "auto"}, {"inputVolume", 0.5}});
  answer("voiceTransformSetLevels", json{{"inputVolume", 1.5}, {"outputVolume", 1}});
  answer("voiceTransformSetLevels", json{{"voiceGate", -40}});
  EXPECT_EQ(engine().level_settings.copy().dump(), R"({"mic":1.5,"gate":-40.0,"output":1.0})");
}

TEST_F(Levels, RunningEngineReceivesTheWholeStoredSet) {
  http_testing::TestServer fake_engine;
  std::optional<http_testing::Reply> refusal;
  fake_engine.route("/product/levels", [&](const http_testing::ReceivedRequest&) {
    return refusal.value_or(http_testing::Reply{.status = 200, .body = R"({"ok":true})"});
  });
  answer("voiceTransformSetLevels", json{{"inputVolume", 3}, {"outputVolume", 1}, {"voiceGate", -90}});
  EXPECT_EQ(fake_engine.requests("/product/levels"), 0u);
  engine().engine_endpoint.replace(EngineEndpoint{fake_engine.base_url(), "engine-token"});

  EXPECT_EQ(answer("voiceTransformSetLevels", json{{"monitorVolume", 0.5}}), R"({"ok":true,"error":null})");
  EXPECT_EQ(answer("voiceTransformSetLevels"), R"({"ok":true,"error":null})");
  const auto received = fake_engine.received();
  ASSERT_EQ(received.size(), 2u);
  for (const auto& request : received) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("authorization"), "Bearer engine-token");
    EXPECT_EQ(request.body, R"({"mic":2.0,"output":1.0,"gate":-70.0,"monitor":0.5})");
  }

  // A refused request is reported in the answer; the merge stands.
  refusal = http_testing::Reply{.status = 400, .body = R"({"ok":false,"error":"Levels refused."})"};
  EXPECT_EQ(answer("voiceTransformSetLevels", json{{"outputVolume", 2}}), R"({"ok":false,"error":"Levels refused."})");
  EXPECT_EQ(engine().level_settings.copy()["output"], 2.0);
}

}  // namespace
}  // namespace quavora::app
