#include "engine_testing.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/app_log.hpp"
#include "core/error_reporter.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/engine_watchdog.hpp"
#include "engine_control/runtime_files.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/platform/process.hpp"

namespace quavora::app::testing {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex();
}

char decimal_digit(unsigned value) { return static_cast<char>('0' + value); }

}  // namespace

std::vector<Json> backend_events(const FakeApp& app, std::string_view name) {
  std::vector<Json> out;
  for (const auto& event : app.emitted()) {
    if (event.payload.is_object() && event.payload.value("event", "") == name) out.push_back(event.payload["payload"]);
  }
  return out;
}

RecordingTransport& record_error_reports(FakeApp& app) {
  auto transport = std::make_unique<RecordingTransport>();
  RecordingTransport& recorder = *transport;
  app.set_error_reporter(ErrorReporter(
      {.dsn = *parse_dsn("https://0123456789abcdef0123456789abcdef@reports.example/42")}, std::move(transport)));
  return recorder;
}

std::vector<std::string> report_messages(const RecordingTransport& reports) {
  std::vector<std::string> out;
  for (const auto& event : reports.events()) out.push_back(event.message);
  return out;
}

std::string log_file_text(const FakeApp& app) {
  const auto path = log_file_path(app.paths());
  return path ? read_text(*path) : std::string();
}

std::vector<std::string> logged(const FakeApp& app, std::string_view level) {
  std::vector<std::string> out;
  for (const auto& entry : backend_events(app, "voiceTransformLog")) {
    if (entry["level"] == level) out.push_back(entry["message"].get<std::string>());
  }
  return out;
}

std::vector<Json> published_statuses(const FakeApp& app) { return backend_events(app, "quavoraEngineStatus"); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

fs::path install_engine_runtime(const fs::path& root, const fs::path& engine) {
  const fs::path engine_root = root / "resources" / "quavora-engine" / std::string(kEngineVariant);
  fs::create_directories(engine_root / "lib");
  write_text(engine_root / "engine.json",
             R"({"schemaVersion":1,"variant":"linux-x86_64-cpu","engineVersion":"9.9.9","protocolVersion":14,)"
             R"("executable":"quavora-engine","runtime":"lib"})");
  fs::remove(engine_root / "quavora-engine");
  fs::create_symlink(engine, engine_root / "quavora-engine");
  const fs::path watchdog = root / "resources" / kWatchdogProgram;
  fs::remove(watchdog);
  fs::create_symlink(QUAVORA_ENGINE_WATCHDOG, watchdog);
  return engine_root;
}

void write_placeholder_models(const fs::path& model_root) {
  for (const char* name : {"quavora-vc-stream-coreml-fp32.mlmodelc", "quavora-vc-reference-coreml-fp32.mlmodelc",
                           "lavasr-coreml-fp32.mlmodelc"}) {
    write_text(model_root / name / "model.mil", "program");
    write_text(model_root / name / "coremldata.bin", "data");
    write_text(model_root / name / "weights" / "weight.bin", "weights");
  }
}

PublishedRelease publish_model_package(const fs::path& package_dir, const std::string& model_version,
                                       const std::string& cdn_base, const std::optional<std::string>& stream_graph) {
  Json package = Json::parse(read_text(package_dir / "model-package.json"));
  if (stream_graph) package["streamGraph"] = *stream_graph;
  PublishedRelease published;
  unsigned next = 0;
  for (auto& entry : package["encodedFiles"]) {
    for (auto& lane : entry["lanes"]) {
      if (next > 99) throw std::runtime_error("too many lane files for asset-NN.bin names");
      const std::string name = std::string("asset-") + decimal_digit(next / 10) + decimal_digit(next % 10) + ".bin";
      ++next;
      published.contents[name] = read_text(package_dir / lane["file"].get<std::string>());
      lane["file"] = name;
    }
  }
  published.contents["model-package.json"] = package.dump(2);
  return release_from_contents(std::move(published.contents), model_version, cdn_base, stream_graph);
}

PublishedRelease release_from_contents(std::map<std::string, std::string> contents, const std::string& model_version,
                                       const std::string& cdn_base, const std::optional<std::string>& stream_graph) {
  PublishedRelease published{.contents = std::move(contents)};
  const std::string versioned =
      engine_base_url(cdn_base) + "/models/v-" + sha256_hex(model_version).substr(0, 12) + "/";
  Release& release = published.release;
  release.model_version = model_version;
  release.model_precision = "coreml-fp32";
  release.model_package_format = kModelPackageFormat;
  release.protocol_version = kEngineProtocolVersion;
  release.stream_graph = stream_graph;
  for (const auto& [path, content] : published.contents) {
    const std::string digest = sha256_hex(content);
    const std::string suffix = path.ends_with(".json") ? ".json" : ".bin";
    release.model_files.push_back({path, versioned + "m-" + digest.substr(0, 24) + suffix, digest, content.size()});
  }
  return published;
}

std::string release_json_text(const Release& release) {
  Json files = Json::array();
  for (const auto& file : release.model_files) {
    files.push_back({{"path", file.path}, {"url", file.url}, {"sha256", file.sha256}, {"size", file.size}});
  }
  Json out{{"modelVersion", release.model_version}};
  if (release.model_precision) out["modelPrecision"] = *release.model_precision;
  out["modelPackageFormat"] = release.model_package_format;
  out["protocolVersion"] = release.protocol_version;
  if (release.stream_graph) out["streamGraph"] = *release.stream_graph;
  out["modelFiles"] = std::move(files);
  return out.dump();
}

std::string manifest_text(const Release& release, unsigned schema_version, const std::string& variant) {
  return R"({"schemaVersion":)" + std::to_string(schema_version) + R"(,"variants":{")" + variant +
         "\":" + release_json_text(release) + "}}";
}

void serve_release(http_testing::TestServer& server, const PublishedRelease& published) {
  for (const auto& file : published.release.model_files) {
    server.serve_file(file.url.substr(file.url.find("/live/")), published.contents.at(file.path));
  }
}

void write_seed(const fs::path& dir, const PublishedRelease& published) {
  write_text(dir / "release.json", release_json_text(published.release));
  for (const auto& [path, content] : published.contents) write_text(dir / path, content);
}

namespace {

bool is_zombie(const fs::path& proc_entry) {
  std::ifstream stat(proc_entry / "stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

}  // namespace

std::vector<pid_t> processes_with_argument(const std::string& argument) {
  std::vector<pid_t> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto args = process::command_line(pid);
    if (args && std::ranges::find(*args, argument) != args->end() && !is_zombie(it->path())) found.push_back(pid);
  }
  return found;
}

std::vector<pid_t> live_group_members(pid_t group) {
  std::vector<pid_t> members;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != "Z") members.push_back(std::stoi(name));
  }
  return members;
}

bool group_ends(pid_t group, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!live_group_members(group).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quavora::app::testing
