#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/backend_events.hpp"
#include "core/backend_methods.hpp"
#include "core/testing/fake_app.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;

TEST(BackendMethods, NamesAreTheFortyFiveMethods) {
  const auto names = BackendMethods::names();
  EXPECT_EQ(names.size(), 45u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 45u);
}

TEST(BackendMethods, OnlyRegisteredListedNamesAnswerExactly) {
  testing::FakeApp app(AppPaths::under(fs::temp_directory_path() / "quavora-backend-methods"));
  BackendMethods methods;
  EXPECT_TRUE(methods.add("getStaticData", [](AppHandle&, const nlohmann::json& payload) -> BackendResult {
    return nlohmann::ordered_json{{"echo", payload}};
  }));
  EXPECT_FALSE(methods.add("getstaticdata", {}));
  EXPECT_FALSE(methods.add("customMethod", {}));

  const auto answer = methods.handle(app, "getStaticData", {{"any", 1}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"echo":{"any":1}})");

  const struct {
    std::string method;
    std::string error;
  } refused[] = {
      {"getstaticdata", "Unsupported native backend method: getstaticdata"},
      {"GetStaticData", "Unsupported native backend method: GetStaticData"},
      {"getStaticData ", "Unsupported native backend method: getStaticData "},
      {"getStaticDat", "Unsupported native backend method: getStaticDat"},
      {"", "Unsupported native backend method: "},
      {"nope\xC3\xA9", "Unsupported native backend method: nope\xC3\xA9"},
      // Listed but not registered yet.
      {"voiceTransformStart", "Unsupported native backend method: voiceTransformStart"},
  };
  for (const auto& c : refused) {
    const auto result = methods.handle(app, c.method, nullptr);
    ASSERT_FALSE(result) << c.method;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(BackendMethods, EnvelopeHasExactlyEventAndPayload) {
  testing::FakeApp app(AppPaths::under(fs::temp_directory_path() / "quavora-backend-envelope"));
  ASSERT_TRUE(emit_backend_event(app, "statistics", {{"cpuUsage", 0.5}}));
  ASSERT_TRUE(emit_backend_event(app, "audioDevicesChanged", nullptr));
  const auto emitted = app.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "native-backend-event");
  EXPECT_FALSE(emitted[0].label);
  EXPECT_EQ(emitted[0].payload.dump(), R"({"event":"statistics","payload":{"cpuUsage":0.5}})");
  EXPECT_EQ(emitted[1].payload.dump(), R"({"event":"audioDevicesChanged","payload":null})");

  app.fail_emits("window gone");
  const auto failed = emit_backend_event(app, "statistics", nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "window gone");
}

}  // namespace
}  // namespace quavora::app
