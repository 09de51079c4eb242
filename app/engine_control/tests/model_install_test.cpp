// Model installation end to end: the fixture models as a model package on a local content
// delivery network, downloaded, verified, decoded by the built engine's decode-model, activated,
// updated in the background, and loaded by a launched engine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/disk_space.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/downloads.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/model_install.hpp"
#include "engine_control/model_update.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http_testing::Faults;
using http_testing::TestServer;
using testing::PublishedRelease;
using testing::read_text;

constexpr const char* kManifestPath = "/live/engine/v2/manifest.json";
// The fixture models as a model package (written by the build; only read here).
const fs::path kFixturePackage = QUAVORA_FIXTURES_DIR "/model-package";
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kPlentyOfSpace = 1000 * kGiB;  // installations ask for 2.5 GiB at least

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() : app_(AppPaths::under(temp_.path())) {
    auto& limits = state().limits;
    limits.manifest_first_retry_wait = 1ms;
    limits.manifest_second_retry_wait = 1ms;
    limits.download_retry_step = 1ms;
    limits.download_result_poll = 5ms;
    limits.progress_interval = 0ms;
    limits.readiness_poll = 20ms;
    limits.terminate_poll = 10ms;
    state().deployment = {.cdn_base = server_.base_url(), .seed_root = temp_.path() / "seed", .app_version = "1.2.3"};
    state().disk_space = [](const fs::path&) { return std::optional<std::uint64_t>(kPlentyOfSpace); };
    testing::install_engine_runtime(temp_.path(), QUAVORA_BIN_DIR "/quavora-engine");
  }

  NativeEngineState& state() { return *app_.states().engine; }
  fs::path engine_data() const { return *engine_data_dir(app_.paths()); }
  fs::path seed_dir() const { return temp_.path() / "seed" / "linux-x86_64-cpu"; }

  PublishedRelease publish(const std::string& version, std::optional<std::string> graph = std::nullopt) {
    return testing::publish_model_package(kFixturePackage, version, server_.base_url(), graph);
  }
  void offer(const PublishedRelease& published) {
    testing::serve_release(server_, published);
    server_.serve_file(kManifestPath, testing::manifest_text(published.release));
  }

  std::vector<std::string> file_requests() const {
    std::vector<std::string> out;
    for (const auto& request : server_.received()) {
      if (request.path.starts_with("/live/engine/v2/models/")) out.push_back(request.path);
    }
    return out;
  }
  std::vector<std::string> logs(std::string_view level) const { return testing::logged(app_, level); }
  // The published statuses as "phase: message", consecutive repeats left out.
  std::vector<std::string> status_steps() const {
    std::vector<std::string> out;
    for (const auto& status : testing::published_statuses(app_)) {
      std::string step = status["phase"].get<std::string>() + ": " + status["message"].get<std::string>();
      // The fixed marks of the later stages; download progress varies with timing.
      const auto& progress = status["progress"];
      for (const double mark : {0.2, 0.4, 0.93, 0.95, 0.97, 1.0}) {
        if (progress.is_number() && progress.get<double>() == mark) step += " " + std::to_string(mark).substr(0, 4);
      }
      if (out.empty() || out.back() != step) out.push_back(step);
    }
    return out;
  }

  quavora::testsupport::TempDir temp_;
  TestServer server_;
  testing::FakeApp app_;
};

// Every file below `root` with its contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(root).string()] = read_text(entry.path());
  }
  return files;
}

TEST_F(InstallTest, DownloadsDecodesActivatesAndLaunches) {
  const auto published = publish("2025.1");
  offer(published);
  const auto resolved = ensure_engine_runtime(app_, state(), false);
  ASSERT_TRUE(resolved) << resolved.error();

  EXPECT_EQ(status_steps(), (std::vector<std::string>{
                                "checking: Checking Quavora Engine…",
                                "downloading: Downloading Quavora voice models…",
                                "extracting: Installing Quavora voice models…",
                                "verifying: Verifying Quavora voice models… 0.93",
                                "extracting: Installing Quavora voice models… 0.95",
                                "extracting: Optimizing Quavora voice models… 0.97",
                                "ready: Quavora Engine is ready. 1.00",
                            }));
  const auto status = engine_runtime_status(state());
  EXPECT_EQ(status.model_source, "download");
  EXPECT_EQ(status.model_version, "2025.1");
  EXPECT_EQ(status.engine_version, "9.9.9");

  const fs::path model_root = engine_data() / "models" / "2025.1";
  const auto active = read_active_file(engine_data() / "active.json");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->model_root, model_root.string());
  EXPECT_EQ(active->model_precision, "coreml-fp32");
  EXPECT_TRUE(model_files_present(model_root, "coreml-fp32"));
  EXPECT_FALSE(fs::exists(model_root / "asset-00.bin"));  // the decoder removed the transport files
  EXPECT_FALSE(fs::exists(engine_data() / "downloads" / "model-files-2025.1"));
  EXPECT_EQ(server_.received()[0].header("x-quavora-app-version"), "1.2.3");
  EXPECT_EQ(file_requests().size(), published.release.model_files.size());
  // "Model installation completed via download in 1.2s (delivery/verification 0.3s, decode 0.8s)."
  const std::string done = logs("info").back();
  EXPECT_TRUE(done.starts_with("Model installation completed via download in ") && done.ends_with("s).") &&
              done.find("s (delivery/verification ") != std::string::npos && done.find("s, decode ") != std::string::npos)
      << done;

  // The next launch loads the installed models.
  const auto endpoint = ensure_engine_started(app_, state());
  ASSERT_TRUE(endpoint) << endpoint.error();
  EXPECT_TRUE(stop_engine_locked(app_, state()));
}

TEST_F(InstallTest, TheIncludedModelInstallsWithoutTheNetwork) {
  const auto published = publish("2025.1");
  testing::write_seed(seed_dir(), published);  // and no manifest on the server
  const auto resolved = ensure_engine_runtime(app_, state(), false);
  ASSERT_TRUE(resolved) << resolved.error();

  EXPECT_EQ(engine_runtime_status(state()).model_source, "seed");
  EXPECT_EQ(logs("warn"), (std::vector<std::string>{
                              "Installing the included voice model because the server model is unavailable: Could not "
                              "download the engine manifest. HTTP status client error (404 Not Found)"}));
  EXPECT_EQ(server_.received().size(), 1u);  // the manifest only
  const auto steps = status_steps();
  EXPECT_NE(std::ranges::find(steps, "preparing: Preparing the included voice model… 0.20"), steps.end());
  EXPECT_NE(std::ranges::find(steps, "preparing: Preparing the included voice model… 0.40"), steps.end());
  EXPECT_TRUE(model_files_present(engine_data() / "models" / "2025.1", "coreml-fp32"));
  EXPECT_FALSE(fs::exists(temp_.path() / "seed"));  // removed with its now empty parent
}

TEST_F(InstallTest, APartialSeedDownloadsOnlyWhatIsMissing) {
  const auto published = publish("2025.1");
  offer(published);
  testing::write_seed(seed_dir(), published);
  fs::remove(seed_dir() / "asset-01.bin");
  const auto descriptor = bundled_engine_descriptor(app_.paths());
  ASSERT_TRUE(descriptor);
  const auto source =
      install_model_files(app_, state(), published.release, *descriptor, engine_data() / "models" / "2025.1",
                          ModelSeedSource{seed_dir(), published.release}, false);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(*source, "partial");
  const std::size_t files = published.release.model_files.size();
  EXPECT_EQ(logs("warn"), (std::vector<std::string>{"The included voice model covered " + std::to_string(files - 1) +
                                                    " of " + std::to_string(files) + " files; downloading the rest."}));
  ASSERT_EQ(file_requests().size(), 1u);
  EXPECT_TRUE(file_requests()[0].ends_with(".bin"));
  EXPECT_TRUE(model_files_present(engine_data() / "models" / "2025.1", "coreml-fp32"));
  // The seed's own files were only linked from, never written.
  EXPECT_EQ(read_text(seed_dir() / "asset-00.bin"), published.contents.at("asset-00.bin"));
}

TEST_F(InstallTest, ADecoderFailureKeepsTheOldRootAndActivation) {
  offer(publish("2025.1"));
  ASSERT_TRUE(ensure_engine_runtime(app_, state(), false));
  const std::string active_before = read_text(engine_data() / "active.json");
  const auto installed_before = snapshot(engine_data() / "models" / "2025.1");

  // 2025.2 carries a damaged lane whose digest the manifest vouches for: only the decoder notices.
  auto contents = publish("2025.2").contents;
  std::string* lane = nullptr;
  for (auto& [path, content] : contents) {
    if (path.ends_with(".bin") && (lane == nullptr || content.size() > lane->size())) lane = &content;
  }
  (*lane)[lane->size() / 2] ^= 0x5a;
  const auto damaged = testing::release_from_contents(contents, "2025.2", server_.base_url());
  offer(damaged);
  testing::write_text(engine_data() / "models" / "2025.2" / "left.txt", "an earlier attempt");

  const auto resolved = ensure_engine_runtime(app_, state(), true);
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().starts_with("Could not prepare the voice models. ")) << resolved.error();
  EXPECT_NE(resolved.error().find("failed verification"), std::string::npos) << resolved.error();
  EXPECT_EQ(read_text(engine_data() / "active.json"), active_before);
  EXPECT_EQ(snapshot(engine_data() / "models" / "2025.1"), installed_before);
  EXPECT_EQ(snapshot(engine_data() / "models" / "2025.2"),
            (std::map<std::string, std::string>{{"left.txt", "an earlier attempt"}}));
  // The verified downloads stay for the next attempt.
  const fs::path downloads = engine_data() / "downloads" / "model-files-2025.2";
  for (const auto& file : damaged.release.model_files) {
    EXPECT_TRUE(is_verified_marker_current(verified_marker_path(downloads / file.path), file)) << file.path;
  }
}

TEST_F(InstallTest, TheActiveRootSurvivesANewVersionBesideIt) {
  // 2025.previous would once have been the replaced-root sibling of 2025.2.
  offer(publish("2025.previous"));
  ASSERT_TRUE(ensure_engine_runtime(app_, state(), false));
  const fs::path active_root = engine_data() / "models" / "2025.previous";
  const auto installed_before = snapshot(active_root);
  testing::write_text(engine_data() / "models" / "2025.2" / "left.txt", "an earlier attempt");

  const auto published = publish("2025.2");
  offer(published);
  const auto descriptor = bundled_engine_descriptor(app_.paths());
  ASSERT_TRUE(descriptor);
  const auto source = install_model_files(app_, state(), published.release, *descriptor,
                                          engine_data() / "models" / "2025.2", std::nullopt, false);
  ASSERT_TRUE(source) << source.error();
  // Installed, not yet active: the active root is whole, and the replaced one is gone.
  EXPECT_EQ(snapshot(active_root), installed_before);
  EXPECT_TRUE(model_files_present(engine_data() / "models" / "2025.2", "coreml-fp32"));
  EXPECT_EQ(std::ranges::distance(fs::directory_iterator(engine_data() / "models")), 2);
}

TEST_F(InstallTest, AReleaseListingAFileTwiceIsRefusedBeforeAnyDownload) {
  auto published = publish("2025.1");
  published.release.model_files.push_back(published.release.model_files.back());
  offer(published);
  EXPECT_EQ(ensure_engine_runtime(app_, state(), false), std::unexpected(std::string(kInvalidManifest)));
  EXPECT_TRUE(file_requests().empty());
}

TEST_F(InstallTest, AnInterruptedDownloadResumes) {
  const auto published = publish("2025.1");
  offer(published);
  const auto largest = *std::ranges::max_element(published.release.model_files, {}, &ModelFileArtifact::size);
  const std::string path = largest.url.substr(largest.url.find("/live/"));
  const std::size_t piece = largest.size / 4;
  server_.set_faults(path, {.cut_after = piece});

  // Each of the three attempts gets one more piece before the connection breaks.
  ASSERT_FALSE(ensure_engine_runtime(app_, state(), false));
  EXPECT_EQ(fs::file_size(engine_data() / "downloads" / "model-files-2025.1" / largest.path), 3 * piece);

  server_.set_faults(path, {});
  const auto resumed = ensure_engine_runtime(app_, state(), false);
  ASSERT_TRUE(resumed) << resumed.error();
  std::optional<std::string> last_range;
  for (const auto& request : server_.received()) {
    if (request.path == path) last_range = request.header("range");
  }
  EXPECT_EQ(last_range, "bytes=" + std::to_string(3 * piece) + "-");
}

TEST_F(InstallTest, AHungDecoderIsEndedAtItsTimeLimit) {
  ASSERT_EQ(::setenv("QUAVORA_FAKE_ENGINE", "decode-hang", 1), 0);
  const fs::path engine = testing::install_engine_runtime(temp_.path(), QUAVORA_BIN_DIR "/quavora-fake-engine");
  state().limits.decode_time_limit = 200ms;
  state().limits.terminate_wait = 200ms;
  offer(publish("2025.1"));
  const auto resolved = ensure_engine_runtime(app_, state(), false);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "Could not prepare the voice models. The model decoder did not finish in time.");
  EXPECT_TRUE(testing::processes_with_argument((engine / "quavora-engine").string()).empty());
  // The installation lock is free again.
  EXPECT_TRUE(std::unique_lock(state().model_installation_lock, std::try_to_lock).owns_lock());
}

TEST_F(InstallTest, BackgroundUpdate) {
  offer(publish("2025.1"));
  ASSERT_TRUE(ensure_engine_runtime(app_, state(), false));
  const ModelUpdateContext installed{"coreml-fp32", std::nullopt, "2025.1"};
  const std::string active_before = read_text(engine_data() / "active.json");

  // Without the network: one warning after three attempts.
  server_.set_faults(kManifestPath, {.fail_first = 3});
  install_model_update(app_, state(), installed);
  EXPECT_EQ(server_.requests(kManifestPath), 4u);
  EXPECT_EQ(logs("warn"), (std::vector<std::string>{"The voice model upgrade did not finish; the installed model stays "
                                                    "active. Could not download the engine manifest. HTTP status "
                                                    "server error (503 Service Unavailable)"}));
  server_.set_faults(kManifestPath, {});

  // The installed version, or another one of the same precision and stream graph: nothing to do.
  for (const char* version : {"2025.1", "2025.2"}) {
    const auto before = app_.emitted().size();
    offer(publish(version));
    install_model_update(app_, state(), installed);
    EXPECT_EQ(app_.emitted().size(), before) << version;
  }
  EXPECT_FALSE(fs::exists(engine_data() / "models" / "2025.2"));
  EXPECT_EQ(read_text(engine_data() / "active.json"), active_before);

  // A new stream graph is installed and activated for the next start.
  offer(publish("2025.3", "coreml-g240"));
  install_model_update(app_, state(), installed);
  EXPECT_EQ(logs("info").back(), "Voice model 2025.3 is installed and starts with the next session.");
  EXPECT_EQ(read_active_file(engine_data() / "active.json")->model_version, "2025.3");
  EXPECT_EQ(state().resolved_runtime.copy()->model_version, "2025.1");  // the running engine's stays

  ASSERT_TRUE(ensure_engine_runtime(app_, state(), false));
  EXPECT_EQ(state().resolved_runtime.copy()->model_version, "2025.3");
  EXPECT_EQ(installed_stream_graph(state().resolved_runtime.copy()->model_root), "coreml-g240");
  EXPECT_FALSE(fs::exists(engine_data() / "models" / "2025.1"));
}

TEST_F(InstallTest, TooLittleDiskSpaceFailsBeforeAnyDownload) {
  const auto published = publish("2025.1");
  offer(published);
  state().disk_space = [](const fs::path&) { return std::optional<std::uint64_t>(kGiB); };
  std::uint64_t total = 0;
  for (const auto& file : published.release.model_files) total += file.size;
  const std::uint64_t required = model_disk_requirement("coreml-fp32", total, total);

  // Through a launch, which reports the failed preparation.
  const auto started = ensure_engine_started(app_, state());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), disk_space_message(required, kGiB));
  EXPECT_TRUE(file_requests().empty());
  const auto status = engine_runtime_status(state());
  EXPECT_EQ(status.error_code, "insufficient_disk_space");
  EXPECT_EQ(status.required_bytes, required);
  EXPECT_EQ(status.available_bytes, kGiB);
  EXPECT_EQ(status.failure_phase, "checking");
  EXPECT_TRUE(status.retryable);
}

TEST(DiskRequirementTest, NeedsAndMessages) {
  constexpr std::uint64_t GiB = kGiB;
  struct Case {
    std::optional<std::string> precision;
    std::uint64_t total, remaining, required;
    const char* message;  // with 1 GiB free
  };
  const std::vector<Case> cases = {
      {"coreml-fp32", 3 * GiB, 3 * GiB, 35 * GiB / 4, "8.8 GB needed, 1.0 GB free"},
      {"coreml-fp32", 1 * GiB, 1 * GiB, 19 * GiB / 4, "4.8 GB needed, 1.0 GB free"},
      {"coreml-fp32", 1 * GiB, 0, 19 * GiB / 4, "4.8 GB needed, 1.0 GB free"},
      {std::nullopt, 4 * GiB, 2 * GiB, 15 * GiB / 2, "7.5 GB needed, 1.0 GB free"},
      {"coreml-fp32", UINT64_MAX / 2, UINT64_MAX, UINT64_MAX, nullptr},
  };
  for (const auto& c : cases) {
    const std::uint64_t required = model_disk_requirement(c.precision, c.total, c.remaining);
    EXPECT_EQ(required, c.required);
    if (c.message != nullptr) {
      EXPECT_EQ(disk_space_message(required, GiB),
                std::string("Not enough disk space for voice model installation: ") + c.message +
                    " on the app data drive. Free up space and retry.");
    }
  }
  EXPECT_EQ(disk_space_message(GiB + 1, GiB - 1),
            "Not enough disk space for voice model installation: 1.1 GB needed, 0.9 GB free on the app data drive. "
            "Free up space and retry.");
}

TEST(DiskSpaceTest, AskedOfTheNearestExistingFolder) {
  quavora::testsupport::TempDir temp;
  const auto here = available_disk_space(temp.path());
  const auto below = available_disk_space(temp.path() / "not" / "there" / "yet");
  ASSERT_TRUE(here && below);
  EXPECT_NEAR(static_cast<double>(*below), static_cast<double>(*here), 64.0 * 1024 * 1024);
}

}  // namespace
}  // namespace quavora::app
