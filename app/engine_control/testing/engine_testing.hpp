#pragma once
// What engine-control tests and benchmarks share: an application folder with an engine runtime
// in its resources, model packages published as releases on a local content delivery network,
// and looks at the processes a launch leaves behind.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime_records.hpp"

namespace quavora::http_testing {
class TestServer;
}

namespace quavora::app {
class RecordingTransport;
}

namespace quavora::app::testing {

class FakeApp;

// Turns error reporting on for the application, recording what it would send.
RecordingTransport& record_error_reports(FakeApp& app);
// The messages of the recorded reports, oldest first.
std::vector<std::string> report_messages(const RecordingTransport& reports);

// The payloads of the backend events of that name, oldest first.
std::vector<nlohmann::ordered_json> backend_events(const FakeApp& app, std::string_view name);
// The application log file's text (empty when there is none).
std::string log_file_text(const FakeApp& app);
// The messages of the "voiceTransformLog" events of that level, oldest first.
std::vector<std::string> logged(const FakeApp& app, std::string_view level);
// The payloads of the "quavoraEngineStatus" events, oldest first.
std::vector<nlohmann::ordered_json> published_statuses(const FakeApp& app);

// <root>/resources/quavora-engine/<variant>/: engine.json, the executable (a link to `engine`)
// and the runtime folder "lib"; and the built watchdog in <root>/resources.
std::filesystem::path install_engine_runtime(const std::filesystem::path& root, const std::filesystem::path& engine);

// A model root whose three model folders hold non-empty files, enough for a launch's check.
void write_placeholder_models(const std::filesystem::path& model_root);

// A model package turned into a release: the lane files renamed asset-NN.bin, addresses under
// <cdn base>/live/engine/v2/models/, an optional stream graph written into model-package.json.
struct PublishedRelease {
  Release release;
  std::map<std::string, std::string> contents;  // by model file path
};
PublishedRelease publish_model_package(const std::filesystem::path& package_dir, const std::string& model_version,
                                       const std::string& cdn_base,
                                       const std::optional<std::string>& stream_graph = std::nullopt);

// The release of these files (addresses and digests derived from the contents).
PublishedRelease release_from_contents(std::map<std::string, std::string> contents, const std::string& model_version,
                                       const std::string& cdn_base,
                                       const std::optional<std::string>& stream_graph = std::nullopt);

std::string release_json_text(const Release& release);
// {"schemaVersion": N, "variants": {<variant>: release}}.
std::string manifest_text(const Release& release, unsigned schema_version = 1, const std::string& variant = "linux-x86_64-cpu");

// Serves every file of the release at its address's path.
void serve_release(http_testing::TestServer& server, const PublishedRelease& published);
// Writes the release as a model seed: release.json and the files.
void write_seed(const std::filesystem::path& dir, const PublishedRelease& published);

// Running processes with `argument` among their arguments (zombies do not count).
std::vector<pid_t> processes_with_argument(const std::string& argument);
// The processes of a process group that still run (zombies do not count).
std::vector<pid_t> live_group_members(pid_t group);
// Waits up to `timeout` for the group to have no running member.
bool group_ends(pid_t group, std::chrono::milliseconds timeout);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace quavora::app::testing
