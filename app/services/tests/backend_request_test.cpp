#include <mutex>
#include <stdexcept>

#include "core/native_api_state.hpp"
#include "service_fixture.hpp"
#include "services/api_broadcast.hpp"

namespace quavora::app {
namespace {

using nlohmann::json;

class BackendRequest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    facts->set({.processor_brands = {"Test CPU"}, .memory = {.total_bytes = 1ull << 34}});
    app.states().api->publish_event = [this](std::string_view name, const json& value) {
      std::lock_guard lock(mutex);
      published.push_back(std::string(name) + " " + value.dump());
    };
  }
  std::vector<std::string> take_published() {
    std::lock_guard lock(mutex);
    return std::exchange(published, {});
  }

  std::mutex mutex;
  std::vector<std::string> published;
};

TEST_F(BackendRequest, MethodNamesMatchExactly) {
  methods->add("checkVoiceModel", [](AppHandle&, const json&) -> BackendResult {
    return std::unexpected("Voice model check failed.");
  });
  methods->add("voiceTransformStop", [](AppHandle&, const json&) -> BackendResult {
    throw std::runtime_error("boom");
  });
  const struct {
    std::string method;
    std::optional<json> payload;
    std::string answer;
  } cases[] = {
      {"getStaticData", json{{"ignored", true}}, R"({"totalStorage":0,"cpuModel":"Test CPU","totalMemoryGB":16})"},
      {"getStaticData", std::nullopt, R"({"totalStorage":0,"cpuModel":"Test CPU","totalMemoryGB":16})"},
      {"getstaticdata", json::object(), "failed: Unsupported native backend method: getstaticdata"},
      {"GETSTATICDATA", std::nullopt, "failed: Unsupported native backend method: GETSTATICDATA"},
      {"noSuchMethod", json(1), "failed: Unsupported native backend method: noSuchMethod"},
      // Listed, but its subsystem has not registered it.
      {"voiceTransformStart", json::object(), "failed: Unsupported native backend method: voiceTransformStart"},
      // A handler's failure text passes unchanged; a handler that throws fails the request.
      {"checkVoiceModel", json::object(), "failed: Voice model check failed."},
      {"voiceTransformStop", std::nullopt, "failed: The backend request failed unexpectedly: boom"},
      {"resetAppPreferences", std::nullopt, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.method, c.payload), c.answer) << c.method << " " << (c.payload ? c.payload->dump() : "absent");
  }
  EXPECT_TRUE(answer("getQuavoraEngineStatus").starts_with(R"({"phase":"checking",)"));
}

TEST_F(BackendRequest, AuthTokenIsKeptOnlyWhenANonEmptyText) {
  const struct {
    std::optional<json> payload;
    std::optional<std::string> token;
  } cases[] = {
      {json{{"idToken", "token-1"}}, "token-1"},
      {json{{"idToken", ""}}, std::nullopt},
      {json{{"idToken", 5}}, std::nullopt},
      {json{{"idToken", nullptr}}, std::nullopt},
      {json("token-1"), std::nullopt},
      {json::object(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    engine().id_token.replace("earlier");
    EXPECT_EQ(answer("setNativeAuthToken", c.payload), "null");
    EXPECT_EQ(engine().id_token.copy(), c.token) << (c.payload ? c.payload->dump() : "absent");
  }
}

TEST_F(BackendRequest, PlayingSoundsArePublished) {
  const struct {
    std::optional<json> payload;
    std::string event;
  } cases[] = {
      {json{{"playing", {"pad-1", "pad-2"}}}, R"(sounds {"playing":["pad-1","pad-2"]})"},
      {json{{"playing", json::object()}}, R"(sounds {"playing":[]})"},
      {json::array({"pad-1"}), R"(sounds {"playing":[]})"},
      {std::nullopt, R"(sounds {"playing":[]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer("soundApiPlaying", c.payload), "null");
    EXPECT_EQ(take_published(), std::vector<std::string>{c.event});
  }
}

TEST_F(BackendRequest, PlayingSoundsReachTheEventStream) {
  connect_api_broadcast(*app.states().api);
  auto stream = api_subscribers().subscribe();
  EXPECT_EQ(answer("soundApiPlaying", json{{"playing", {"pad-1"}}}), "null");
  const auto event = stream.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name(), "sounds");
  EXPECT_EQ(event->value().dump(), R"({"playing":["pad-1"]})");
}

}  // namespace
}  // namespace quavora::app
