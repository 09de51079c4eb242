#include "service_fixture.hpp"
#include "support/engine_process.hpp"

namespace quavora::app {
namespace {

using nlohmann::json;

class LevelsOnEngine : public testing::ServiceTest {
 protected:
  engine::testing::EngineProcess engine_process{{"--token", "levels-token", "--effects-only", "1"}};
};

TEST_F(LevelsOnEngine, MergedLevelsReachTheEngine) {
  answer("voiceTransformSetLevels", json{{"inputVolume", 3}, {"voiceGate", -90}});
  engine().engine_endpoint.replace(
      EngineEndpoint{"http://127.0.0.1:" + std::to_string(engine_process.port()), "levels-token"});
  EXPECT_EQ(answer("voiceTransformSetLevels", json{{"monitorVolume", 0.5}, {"outputVolume", 1.25}}),
            R"({"ok":true,"error":null})");

  // An empty update answers with what the engine holds now.
  const auto held = engine_process.request({.method = "POST",
                                            .target = "/product/levels",
                                            .headers = {{"Authorization", "Bearer levels-token"},
                                                        {"Content-Type", "application/json"}},
                                            .body = "{}"});
  ASSERT_EQ(held.status, 200u) << held.body;
  EXPECT_EQ(json::parse(held.body), json::parse(R"({"gate":-70.0,"mic":2.0,"monitor":0.5,"ok":true,"output":1.25})"));

  EXPECT_EQ(answer("voiceTransformSetLevels", json{{"voiceGate", "auto"}}), R"({"ok":true,"error":null})");
  engine().engine_endpoint.replace(EngineEndpoint{"http://127.0.0.1:" + std::to_string(engine_process.port()), "wrong"});
  const auto refused = answer("voiceTransformSetLevels", json::object());
  EXPECT_TRUE(refused.starts_with(R"({"ok":false,"error":")")) << refused;
}

}  // namespace
}  // namespace quavora::app
