#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/paths.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/engine_status.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

using testing::FakeApp;

class EngineStateTest : public ::testing::Test {
 protected:
  NativeEngineState& state() { return *app_.states().engine; }

  std::vector<nlohmann::ordered_json> backend_events(std::string_view name) const {
    std::vector<nlohmann::ordered_json> payloads;
    for (const auto& event : app_.emitted()) {
      if (event.event == "native-backend-event" && event.payload["event"] == name) payloads.push_back(event.payload["payload"]);
    }
    return payloads;
  }

  quavora::testsupport::TempDir dir_;
  FakeApp app_{AppPaths::under(dir_.path())};
};

TEST_F(EngineStateTest, InitialStatusHasEveryKeyInOrder) {
  auto status = quavora_engine_status(state());
  ASSERT_TRUE(status["updatedAt"].is_number_unsigned());
  EXPECT_GT(status["updatedAt"].get<std::uint64_t>(), 1'600'000'000'000u);
  status["updatedAt"] = 0;
  EXPECT_EQ(status.dump(),
            R"({"phase":"checking","message":"Checking Quavora Engine…","progress":null,"downloadedBytes":0,)"
            R"("totalBytes":null,"engineVersion":null,"modelVersion":null,"variant":"linux-x86_64-cpu",)"
            R"("usingDevelopmentRuntime":false,"retryable":false,"errorCode":null,"failurePhase":null,)"
            R"("modelSource":null,"requiredBytes":null,"availableBytes":null,"optimizing":false,"updatedAt":0})");

  // The other members start as the voice changer's first state and the empty settings.
  const auto published = state().published_state.copy();
  EXPECT_EQ(published["state"], "idle");
  EXPECT_EQ(published["message"], "Voice changer is stopped.");
  EXPECT_TRUE(published["startedAt"].is_null());
  EXPECT_EQ(state().development_model.copy(), "selective-fp16");
  EXPECT_EQ(state().level_settings.copy(), nlohmann::ordered_json::object());
  EXPECT_FALSE(state().resolved_runtime.copy());
  EXPECT_FALSE(state().engine_endpoint.copy());
}

TEST_F(EngineStateTest, ProgressIsNullUnlessFinite) {
  const struct {
    std::optional<double> progress;
    nlohmann::ordered_json written;
  } cases[] = {
      {0.44, 0.44},
      {std::nullopt, nullptr},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
      {std::numeric_limits<double>::infinity(), nullptr},
      {-std::numeric_limits<double>::infinity(), nullptr},
  };
  for (const auto& c : cases) {
    auto status = new_runtime_status(kEngineVariant, "downloading", "Downloading Quavora voice models…");
    status.progress = c.progress;
    EXPECT_EQ(engine_runtime_status_json(status)["progress"], c.written);
  }
}

TEST_F(EngineStateTest, PublishStoresBeforeItEmits) {
  std::optional<nlohmann::ordered_json> seen_by_listener;
  app_.listen("native-backend-event", [&](const nlohmann::ordered_json&) { seen_by_listener = quavora_engine_status(state()); });

  auto status = new_runtime_status(kEngineVariant, "ready", "Quavora Engine is ready.");
  status.progress = 1.0;
  status.model_source = "installed";
  publish_engine_runtime_status(app_, state(), status);

  const auto events = backend_events("quavoraEngineStatus");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], engine_runtime_status_json(status));
  ASSERT_TRUE(seen_by_listener);
  EXPECT_EQ(*seen_by_listener, events[0]);

  // A failed emission still leaves the status stored.
  app_.fail_emits("no window");
  status.phase = "error";
  publish_engine_runtime_status(app_, state(), status);
  EXPECT_EQ(engine_runtime_status(state()).phase, "error");
}

TEST_F(EngineStateTest, OptimizingFlagPublishesOnlyChanges) {
  set_runtime_status_optimizing(app_, state(), false);
  EXPECT_TRUE(backend_events("quavoraEngineStatus").empty());

  set_runtime_status_optimizing(app_, state(), true);
  set_runtime_status_optimizing(app_, state(), true);
  const auto events = backend_events("quavoraEngineStatus");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["optimizing"], true);
  EXPECT_EQ(events[0]["phase"], "checking");
  EXPECT_TRUE(engine_runtime_status(state()).optimizing);
}

TEST_F(EngineStateTest, TraceGoesToTheMainWindowOnly) {
  auto trace = start_performance_trace(app_, "model_download", kEngineVariant, "resumed", 1234);
  emit_performance_trace(trace);
  auto plain = start_performance_trace(app_, "engine_preparation", kEngineVariant, "cold", std::nullopt);
  plain.outcome = "success";
  emit_performance_trace(plain);

  const auto emitted = app_.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  for (const auto& event : emitted) {
    EXPECT_EQ(event.label, "main");
    EXPECT_EQ(event.event, "desktop-performance-trace");
    EXPECT_GE(event.payload["durationMs"].get<std::uint64_t>(), 1u);
  }
  auto first = emitted[0].payload;
  EXPECT_GT(first["startTimeMs"].get<std::uint64_t>(), 0u);
  first["startTimeMs"] = 0;
  first["durationMs"] = 0;
  EXPECT_EQ(first.dump(),
            R"({"name":"model_download","startTimeMs":0,"durationMs":0,"engineVariant":"linux-x86_64-cpu",)"
            R"("cacheState":"resumed","outcome":"failure","packageBytes":1234})");
  EXPECT_EQ(emitted[1].payload["outcome"], "success");
  EXPECT_TRUE(emitted[1].payload["packageBytes"].is_null());
}

}  // namespace
}  // namespace quavora::app
