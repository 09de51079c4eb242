// Runtime resolution: the activated runtime, the manifest and its failures, the included model's
// checks. Model roots here are complete already, so nothing is decoded.
#include <gtest/gtest.h>

#include "core/testing/fake_app.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::runtime_resolution_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http_testing::Faults;
using http_testing::TestServer;

constexpr const char* kManifestPath = "/live/engine/v2/manifest.json";

class ResolutionTest : public ::testing::Test {
 protected:
  ResolutionTest() {
    app_.emplace(AppPaths::under(temp_.path()));
    auto& limits = state().limits;
    limits.manifest_first_retry_wait = 1ms;
    limits.manifest_second_retry_wait = 1ms;
    state().deployment = {.cdn_base = server_.base_url(), .seed_root = temp_.path() / "seed"};
    testing::install_engine_runtime(temp_.path(), QUAVORA_BIN_DIR "/quavora-fake-engine");
  }

  NativeEngineState& state() { return *app_->states().engine; }
  fs::path engine_data() const { return *engine_data_dir(app_->paths()); }

  // A release whose model root is installed already.
  testing::PublishedRelease installed_release(const std::string& version) {
    testing::write_placeholder_models(engine_data() / "models" / version);
    return testing::release_from_contents({{"model-package.json", "{}"}, {"asset-00.bin", "lane"}}, version,
                                          server_.base_url());
  }

  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& status : testing::published_statuses(*app_)) out.push_back(status["phase"]);
    return out;
  }
  std::vector<std::string> logs(std::string_view level) const { return testing::logged(*app_, level); }

  quavora::testsupport::TempDir temp_;
  TestServer server_;
  std::optional<testing::FakeApp> app_;
};

TEST_F(ResolutionTest, TheActivatedRuntimeNeedsNoNetwork) {
  installed_release("1.0");
  const auto descriptor = bundled_engine_descriptor(app_->paths());
  ASSERT_TRUE(descriptor);
  ASSERT_TRUE(write_active_file(app_->paths(),
                                *activated_runtime(*descriptor, "1.0", "coreml-fp32", engine_data() / "models" / "1.0"),
                                *descriptor));
  testing::write_placeholder_models(engine_data() / "models" / "0.9");
  testing::write_text(engine_data() / "models" / "notes.txt", "kept");

  ASSERT_TRUE(ensure_engine_runtime(*app_, state(), false));
  ASSERT_TRUE(ensure_engine_runtime(*app_, state(), false));  // starts no second update
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "ready", "checking", "ready"}));
  const auto status = engine_runtime_status(state());
  EXPECT_EQ(status.model_source, "installed");
  EXPECT_EQ(status.model_version, "1.0");
  const auto runtime = state().resolved_runtime.copy();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->executable_path, descriptor->engine_root / "quavora-engine");
  EXPECT_FALSE(fs::exists(engine_data() / "models" / "0.9"));
  EXPECT_TRUE(fs::exists(engine_data() / "models" / "notes.txt"));

  // One background update asks for the manifest (and finds none).
  EXPECT_TRUE(server_.wait_for_requests(kManifestPath, 1, 10s));
  app_.reset();  // ends the application's workers
  EXPECT_EQ(server_.received().size(), 1u);
  EXPECT_EQ(server_.received()[0].path, kManifestPath);
}

TEST_F(ResolutionTest, ABrokenActivationResolvesAgain) {
  const auto published = installed_release("1.0");
  server_.serve_file(kManifestPath, testing::manifest_text(published.release));
  const auto descriptor = bundled_engine_descriptor(app_->paths());
  ASSERT_TRUE(descriptor);
  const auto good =
      active_file_json({.variant = "linux-x86_64-cpu", .engine_version = "9.9.9", .model_version = "0.5",
                        .model_precision = "coreml-fp32", .protocol_version = 14,
                        .engine_root = descriptor->engine_root.string(),
                        .model_root = (engine_data() / "models" / "0.5").string(), .executable = "quavora-engine",
                        .runtime = "lib", .activated_at = 1});
  testing::write_placeholder_models(engine_data() / "models" / "0.5");
  struct Case {
    const char* name;
    const char* key;
    nlohmann::ordered_json value;
  };
  const std::vector<Case> cases = {
      {"other variant", "variant", "darwin-arm64-coreml"},
      {"older protocol", "protocolVersion", 13},
      {"model root gone", "modelRoot", (engine_data() / "models" / "gone").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = good;
    file[c.key] = c.value;
    testing::write_text(engine_data() / "active.json", file.dump(2));
    const auto manifests = server_.requests(kManifestPath);
    ASSERT_TRUE(ensure_engine_runtime(*app_, state(), false));
    EXPECT_EQ(server_.requests(kManifestPath), manifests + 1);
    EXPECT_EQ(engine_runtime_status(state()).model_source, "installed");  // its root was complete
    const auto active = read_active_file(engine_data() / "active.json");
    EXPECT_EQ(active->model_version, "1.0");
    EXPECT_EQ(active->variant, "linux-x86_64-cpu");
    testing::write_placeholder_models(engine_data() / "models" / "0.5");
  }
  EXPECT_EQ(server_.received().size(), cases.size());  // manifests only, no model files
}

TEST_F(ResolutionTest, ManifestFailures) {
  const auto published = installed_release("1.0");
  auto libtorch = published.release;
  libtorch.model_precision.reset();
  struct Case {
    const char* name;
    std::optional<std::string> manifest;  // none: not served
    Faults faults;
    std::string error;  // empty: resolves
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"schema 2", testing::manifest_text(published.release, 2), {}, "Quavora Engine manifest is invalid.", 1},
      {"no release for this build", testing::manifest_text(published.release, 1, "darwin-arm64-coreml"), {},
       "The voice model update for this computer is not available on the server yet. Please try again after the "
       "model release is published.",
       1},
      {"incompatible release", testing::manifest_text(libtorch), {},
       "The available model package is incompatible with this app: this computer's engine cannot use LibTorch "
       "model files.",
       1},
      {"not JSON", "<html>", {}, "The engine manifest is invalid. ", 1},
      {"missing", std::nullopt, {}, "Could not download the engine manifest. HTTP status client error (404 Not Found)", 1},
      {"server down", testing::manifest_text(published.release), {.fail_first = 3},
       "Could not download the engine manifest. HTTP status server error (503 Service Unavailable)", 3},
      {"busy once", testing::manifest_text(published.release), {.fail_first = 1, .fail_status = 429}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.manifest) {
      server_.serve_file(kManifestPath, *c.manifest, c.faults);
    } else {
      server_.route(kManifestPath, [](const auto&) { return http_testing::Reply{.status = 404}; });
    }
    const auto before = server_.requests(kManifestPath);
    const auto resolved = ensure_engine_runtime(*app_, state(), false);
    EXPECT_EQ(server_.requests(kManifestPath) - before, c.requests);
    if (c.error.empty()) {
      EXPECT_TRUE(resolved) << resolved.error();
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_TRUE(resolved.error().starts_with(c.error)) << resolved.error();
    }
  }

  // Nothing listens: three attempts, then the client's words.
  state().deployment.cdn_base = "http://127.0.0.1:1";
  const auto unreachable = ensure_engine_runtime(*app_, state(), true);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Could not download the engine manifest. error sending request"))
      << unreachable.error();
}

TEST_F(ResolutionTest, AnIncompleteSeedIsIgnored) {
  const auto published = installed_release("1.0");
  testing::write_seed(temp_.path() / "seed" / "linux-x86_64-cpu", published);
  fs::remove(temp_.path() / "seed" / "linux-x86_64-cpu" / "asset-00.bin");
  const auto resolved = ensure_engine_runtime(*app_, state(), false);  // and no manifest
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "Could not download the engine manifest. HTTP status client error (404 Not Found)");
  EXPECT_EQ(logs("warn"), (std::vector<std::string>{"Ignoring the included voice model: The included model is "
                                                    "incomplete (asset-00.bin is missing or has the wrong size)."}));
}

}  // namespace
}  // namespace quavora::app::runtime_resolution_test
