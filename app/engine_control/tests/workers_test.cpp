// Failure classification and reporting of a failed preparation, the background preparation
// behind the three preparation methods, and the start worker's shortcut for a healthy engine.
#include <gtest/gtest.h>

#include <thread>

#include "core/backend_methods.hpp"
#include "core/error_reporter.hpp"
#include "core/paths.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/engine_methods.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/engine_workers.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

TEST(ClassifyRuntimeFailure, FirstMatchingRuleWins) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"Write failed (os error 112)", "insufficient_disk_space"},
      {"No space left on device (os error 28) while writing the incomplete model", "insufficient_disk_space"},
      {"Not enough Disk Space.", "insufficient_disk_space"},
      {"The downloaded model package is incomplete. Retry engine setup to repair it.", "incomplete_package"},
      {"The bundled engine runtime is incomplete. Reinstall Quavora Live to repair it.", "incomplete_runtime"},
      {"Download incomplete.", "preparation_failed"},
      {"The bundled Quavora Engine is unavailable. Reinstall the application and try again.", "incomplete_runtime"},
      {"The available model package is incompatible with this app.", "incompatible_package"},
      {"Engine protocol 13 is not supported.", "incompatible_package"},
      {"This model is not available on the server.", "unsupported_variant"},
      {"The manifest does not have a build for linux.", "unsupported_variant"},
      {"Checksum mismatch in the manifest.", "integrity_check_failed"},
      {"Integrity check failed.", "integrity_check_failed"},
      {"The output device disappeared (input device too).", "audio_output_failed"},
      {"No input device.", "audio_input_failed"},
      {"Engine exited during model loading (GPU reset).", "engine_process_exited"},
      {"GPU initialization failed.", "gpu_initialization_failed"},
      {"DirectML error", "gpu_initialization_failed"},
      {"Could not download the engine manifest.", "manifest_download_failed"},
      {"Something else went wrong.", "preparation_failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_runtime_failure(c.text), c.reason) << c.text;
}

class WorkersTest : public ::testing::Test {
 protected:
  WorkersTest() {
    reports_ = &testing::record_error_reports(app_);
    register_engine_methods(methods_);
  }
  NativeEngineState& state() { return *app_.states().engine; }
  Json call(std::string_view method) { return *methods_.handle(app_, method, nullptr); }

  quavora::testsupport::TempDir dir_;
  testing::FakeApp app_{AppPaths::under(dir_.path(), testing::env_of({}))};
  RecordingTransport* reports_ = nullptr;
  BackendMethods methods_;
};

TEST_F(WorkersTest, PreparationFailuresAreReportedOncePerReason) {
  state().disk_requirement.replace(5000);
  state().disk_space = [](const std::filesystem::path&) -> std::optional<std::uint64_t> { return 1234; };
  report_preparation_failure(app_, state(), "No input device (first).");
  report_preparation_failure(app_, state(), "No input device (second).");
  report_preparation_failure(app_, state(), "Not enough disk space.");
  report_preparation_failure(app_, state(), "The bundled Quavora Engine is unavailable.");

  const auto statuses = testing::published_statuses(app_);
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[1]["message"], "No input device (second).");
  EXPECT_EQ(statuses[1]["errorCode"], "audio_input_failed");
  EXPECT_EQ(statuses[1]["failurePhase"], "error");
  EXPECT_EQ(statuses[1]["retryable"], true);
  EXPECT_TRUE(statuses[1]["requiredBytes"].is_null());
  EXPECT_EQ(statuses[2]["requiredBytes"], 5000);
  EXPECT_EQ(statuses[2]["availableBytes"], 1234);
  EXPECT_EQ(statuses[3]["retryable"], false);
  EXPECT_EQ(testing::logged(app_, "error")[1], "Engine preparation failed [audio_input_failed]: No input device (second).");

  const auto messages = testing::report_messages(*reports_);
  EXPECT_EQ(std::ranges::count(messages, "engine preparation: audio_input_failed"), 1);
  const auto report = reports_->events().front();
  EXPECT_EQ(report.fingerprint, (std::vector<std::string>{"engine-failure", "preparation", "audio_input_failed"}));
  EXPECT_EQ(report.extra["error_detail"], "No input device (first).");
}

TEST_F(WorkersTest, PreparationMethodsStartOneWorkerWhenNeeded) {
  http_testing::TestServer cdn;  // answers 404 to everything: the manifest cannot be read
  state().deployment.cdn_base = cdn.base_url();
  state().deployment.seed_root = dir_.path() / "no-seed";
  state().limits.manifest_first_retry_wait = 1ms;
  state().limits.manifest_second_retry_wait = 1ms;
  const auto wait_idle = [&] {
    for (int i = 0; i < 2000 && state().background_preparation_busy.load(); ++i) std::this_thread::sleep_for(2ms);
    return !state().background_preparation_busy.load();
  };

  // A resolved runtime needs no preparation; the answer is the stored status.
  state().resolved_runtime.replace(ActiveRuntime{.variant = "linux-x86_64-cpu"});
  EXPECT_EQ(call("prepareQuavoraEngine")["phase"], "checking");
  EXPECT_EQ(call("retryQuavoraEngineInstall")["phase"], "checking");
  EXPECT_TRUE(testing::published_statuses(app_).empty());
  // A redownload runs one preparation even then; a second call meanwhile starts none.
  state().background_preparation_busy = true;
  (void)call("redownloadQuavoraEngine");
  EXPECT_TRUE(testing::published_statuses(app_).empty());
  state().background_preparation_busy = false;
  (void)call("redownloadQuavoraEngine");
  ASSERT_TRUE(wait_idle());
  const auto statuses = testing::published_statuses(app_);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front()["phase"], "checking");
  EXPECT_EQ(statuses.back()["phase"], "error");
}

TEST_F(WorkersTest, HealthyEngineNeedsNoStartWorker) {
  http_testing::TestServer engine;
  engine.route("/health", [](const http_testing::ReceivedRequest&) {
    return http_testing::Reply{.headers = {{"Content-Type", "application/json"}}, .body = R"({"state":"ready"})"};
  });
  state().engine_endpoint.replace(EngineEndpoint{engine.base_url(), "tok"});
  state().start_worker_busy = false;
  const auto endpoint = ensure_engine_running(app_, state());
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->base_url, engine.base_url());
  EXPECT_EQ(engine.requests("/health"), 1u);
  EXPECT_FALSE(state().start_worker_busy.load());
}

}  // namespace
}  // namespace quavora::app
