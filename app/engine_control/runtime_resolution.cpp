#include "engine_control/runtime_resolution.hpp"

#include <mutex>
#include <thread>

#include "core/app_handle.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/file_io.hpp"
#include "engine_control/model_install.hpp"
#include "engine_control/model_update.hpp"
#include "engine_control/runtime_files.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNoRelease =
    "The voice model update for this computer is not available on the server yet. Please try again after the "
    "model release is published.";

struct ChosenRelease {
  Release release;
  std::string precision;
};

// The activated runtime of active.json when it is still whole; none otherwise (silently).
std::optional<std::pair<ActiveRuntime, ActiveFile>> activated(const AppPaths& paths) {
  const auto data = engine_data_dir(paths);
  if (!data) return std::nullopt;
  const auto file = read_active_file(*data / "active.json");
  if (!file || file->variant != kEngineVariant || file->protocol_version != kEngineProtocolVersion ||
      !model_files_present(file->model_root, file->model_precision)) {
    return std::nullopt;
  }
  const auto descriptor = read_engine_descriptor(paths);
  if (!descriptor || !*descriptor) return std::nullopt;
  const EngineDescriptor& engine = **descriptor;
  if (!validate_engine_runtime(engine, engine.engine_root, kEngineVariant)) return std::nullopt;
  if (file->executable != engine.executable || file->runtime != engine.runtime) return std::nullopt;
  const auto executable = is_safe_runtime_path(file->executable);
  const auto runtime = is_safe_runtime_path(file->runtime);
  std::error_code error;
  if (!executable || !runtime || !is_nonempty_file(engine.engine_root / *executable) ||
      !fs::is_directory(engine.engine_root / *runtime, error)) {
    return std::nullopt;
  }
  return std::pair{ActiveRuntime{.variant = engine.variant,
                                 .engine_version = engine.engine_version,
                                 .model_version = file->model_version,
                                 .model_precision = file->model_precision,
                                 .engine_root = engine.engine_root,
                                 .model_root = file->model_root,
                                 .executable_path = engine.engine_root / *executable,
                                 .runtime_path = engine.engine_root / *runtime},
                   *file};
}

// The included model when its description is sound and every file is there with its size; a
// seed that fails is logged and ignored. Contents are checked by the installation.
std::optional<ModelSeedSource> usable_seed(AppHandle& app, const EngineDeployment& deployment) {
  const ModelSeed seed = model_seed_dir(kEngineVariant, deployment.seed_root);
  std::error_code error;
  if (!fs::is_regular_file(seed.path / "release.json", error)) return std::nullopt;
  auto checked = [&]() -> std::expected<Release, std::string> {
    const auto text = read_file_text(seed.path / "release.json");
    if (!text) return std::unexpected(text.error());
    auto release = parse_release_text(*text);
    if (!release) return std::unexpected("The included model description is invalid. " + release.error());
    if (auto compatible = check_model_package_compat(*release, kEngineVariant, engine_base_url(deployment.cdn_base));
        !compatible) {
      return std::unexpected(compatible.error());
    }
    for (const auto& file : release->model_files) {
      const auto relative = is_safe_model_path(file.path);
      if (!relative) return std::unexpected(relative.error());
      std::error_code size_error;
      const auto size = fs::file_size(seed.path / *relative, size_error);
      if (size_error || size != file.size) {
        return std::unexpected("The included model is incomplete (" + file.path + " is missing or has the wrong size).");
      }
    }
    return release;
  }();
  if (!checked) {
    emit_voice_transform_log(app, "warn", "Ignoring the included voice model: " + checked.error());
    return std::nullopt;
  }
  return ModelSeedSource{seed.path, std::move(*checked)};
}

// The release the manifest offers this build, or why there is none.
std::expected<ChosenRelease, std::string> release_from_manifest(const EngineDeployment& deployment,
                                                                const EngineControlLimits& limits) {
  auto manifest = download_engine_manifest(deployment, limits);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->schema_version != 1) return std::unexpected(std::string(kInvalidManifest));
  auto release = select_release_variant(*manifest, kEngineVariant);
  if (!release) return std::unexpected(std::string(kNoRelease));
  auto precision = check_model_package_compat(*release, kEngineVariant, engine_base_url(deployment.cdn_base));
  if (!precision) return std::unexpected(precision.error());
  return ChosenRelease{std::move(*release), std::move(*precision)};
}

}  // namespace

std::expected<Manifest, std::string> download_engine_manifest(const EngineDeployment& deployment,
                                                             const EngineControlLimits& limits) {
  const http::Request request{.url = engine_base_url(deployment.cdn_base) + "/manifest.json",
                              .headers = {{"X-Quavora-App-Version", deployment.app_version}},
                              .timeout = limits.manifest_timeout};
  for (int attempt = 0;; ++attempt) {
    const auto response = shared_http_client().send(request);
    if (response && http::is_success(response->status)) {
      auto manifest = parse_manifest_text(response->body);
      if (!manifest) return std::unexpected("The engine manifest is invalid. " + manifest.error());
      return std::move(*manifest);
    }
    std::string text;
    bool retry = false;
    if (!response) {
      text = response.error();
      if (text.starts_with("request or response body error")) {
        return std::unexpected("The engine manifest is invalid. " + text);
      }
      retry = text.starts_with("error sending request") || text.find("timed out") != std::string::npos;
    } else {
      text = http::status_error_text(response->status);
      retry = response->status == 429 || (response->status >= 500 && response->status <= 599);
    }
    if (!retry || attempt == 2) return std::unexpected("Could not download the engine manifest. " + text);
    std::this_thread::sleep_for(attempt == 0 ? limits.manifest_first_retry_wait : limits.manifest_second_retry_wait);
  }
}

void publish_runtime_ready(AppHandle& app, NativeEngineState& state, const ActiveRuntime& runtime,
                           std::string_view model_source) {
  state.resolved_runtime.replace(runtime);
  EngineRuntimeStatus status = new_runtime_status(runtime.variant, "ready", "Quavora Engine is ready.");
  status.progress = 1.0;
  status.engine_version = runtime.engine_version;
  status.model_version = runtime.model_version;
  status.using_development_runtime = runtime.using_development_runtime;
  status.model_source = std::string(model_source);
  publish_engine_runtime_status(app, state, status);
}

void remove_model_seed_copy(AppHandle& app, const EngineDeployment& deployment) {
  const ModelSeed seed = model_seed_dir(kEngineVariant, deployment.seed_root);
  std::error_code error;
  if (!seed.removable || !fs::exists(fs::symlink_status(seed.path, error))) return;
  fs::remove_all(seed.path, error);
  if (error) {
    emit_voice_transform_log(app, "warn", "Could not remove the included voice model copy: " + os_error_text(error));
    return;
  }
  fs::remove(seed.path.parent_path(), error);  // only when empty
  emit_voice_transform_log(app, "info", "Removed the included voice model copy after installation.");
}

void remove_other_model_versions(std::mutex& installation_lock, const fs::path& models_dir, std::string_view keep) {
  // An installation in progress writes a version folder of its own: leave them all for now.
  const std::unique_lock guard(installation_lock, std::try_to_lock);
  if (!guard) return;
  std::error_code error;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(models_dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!fs::is_directory(it->symlink_status(kind_error))) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || name != keep) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) fs::remove_all(path, error);
}

std::expected<ActiveRuntime, std::string> activated_runtime(const EngineDescriptor& descriptor,
                                                            const std::string& model_version,
                                                            const std::string& precision, const fs::path& model_root) {
  const auto runtime = is_safe_runtime_path(descriptor.runtime);
  if (!runtime) return std::unexpected(runtime.error());
  const auto executable = is_safe_runtime_path(descriptor.executable);
  if (!executable) return std::unexpected(executable.error());
  return ActiveRuntime{.variant = descriptor.variant,
                       .engine_version = descriptor.engine_version,
                       .model_version = model_version,
                       .model_precision = precision,
                       .engine_root = descriptor.engine_root,
                       .model_root = model_root,
                       .executable_path = descriptor.engine_root / *executable,
                       .runtime_path = descriptor.engine_root / *runtime};
}

std::expected<void, std::string> ensure_engine_runtime(AppHandle& app, NativeEngineState& state, bool reinstall) {
  // A default microphone that an earlier process switched and never put back.
  static std::once_flag restored;
  std::call_once(restored, [&] { restore_default_microphone(app, state.audio_host, state.before_microphone_restore); });
  const AppPaths& paths = app.paths();
  const EngineDeployment& deployment = state.deployment;
  state.disk_requirement.replace(std::nullopt);
  publish_engine_runtime_status(app, state, new_runtime_status(kEngineVariant, "checking", "Checking Quavora Engine\u2026"));

  if (!reinstall) {
    if (const auto found = activated(paths)) {
      const auto& [runtime, file] = *found;
      remove_model_seed_copy(app, deployment);
      if (const auto data = engine_data_dir(paths)) {
        remove_other_model_versions(state.model_installation_lock, *data / "models", file.model_version);
      }
      auto graph = installed_stream_graph(runtime.model_root);
      publish_runtime_ready(app, state, runtime, "installed");
      start_model_update(app, state, {file.model_precision, std::move(graph), file.model_version});
      return {};
    }
  }

  const auto descriptor = bundled_engine_descriptor(paths);
  if (!descriptor) return std::unexpected(descriptor.error());
  const auto executable = is_safe_runtime_path(descriptor->executable);
  if (!executable) return std::unexpected(executable.error());

  const auto seed = usable_seed(app, deployment);
  auto chosen = release_from_manifest(deployment, state.limits);
  if (!chosen) {
    if (!seed) return std::unexpected(chosen.error());
    emit_voice_transform_log(app, "warn",
                             "Installing the included voice model because the server model is unavailable: " +
                                 chosen.error());
    auto precision = check_model_package_compat(seed->release, kEngineVariant, engine_base_url(deployment.cdn_base));
    if (!precision) return std::unexpected(precision.error());
    chosen = ChosenRelease{seed->release, std::move(*precision)};
  }
  const Release& release = chosen->release;

  kill_stale_engine(paths, descriptor->engine_root / *executable);
  const auto data = engine_data_dir(paths);
  if (!data) return std::unexpected(data.error());
  const fs::path model_root = *data / "models" / release.model_version;
  std::optional<ModelSeedSource> matching_seed;
  if (seed && seed->release.model_version == release.model_version) matching_seed = seed;

  std::string source = "installed";
  if (!model_files_present(model_root, chosen->precision)) {
    std::lock_guard lock(state.model_installation_lock);
    auto installed = install_model_files(app, state, release, *descriptor, model_root, matching_seed, false);
    if (!installed) return std::unexpected(installed.error());
    source = std::move(*installed);
  }

  const auto runtime = activated_runtime(*descriptor, release.model_version, chosen->precision, model_root);
  if (!runtime) return std::unexpected(runtime.error());
  if (auto written = write_active_file(paths, *runtime, *descriptor); !written) return std::unexpected(written.error());

  remove_model_seed_copy(app, deployment);
  remove_other_model_versions(state.model_installation_lock, *data / "models", release.model_version);
  publish_runtime_ready(app, state, *runtime, source);
  return {};
}

}  // namespace quavora::app
