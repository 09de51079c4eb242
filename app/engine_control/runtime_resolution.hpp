#pragma once
// Resolving the engine runtime before a launch: the activated runtime when it is still whole,
// else the engine that ships with the application plus a voice-model package chosen from the
// manifest (or the included model seed), installed and activated.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/native_engine_state.hpp"
#include "core/runtime_records.hpp"

namespace quavora::app {

class AppHandle;

// Makes sure a usable runtime and model package are installed and activated, stores the
// resolved runtime and publishes "ready"; or the finished sentence of what failed (the caller
// publishes the failure). `reinstall` skips the activated runtime and asks the manifest again.
std::expected<void, std::string> ensure_engine_runtime(AppHandle& app, NativeEngineState& state, bool reinstall);

// GET <engine base>/manifest.json with the application's version, up to three attempts.
std::expected<Manifest, std::string> download_engine_manifest(const EngineDeployment& deployment,
                                                             const EngineControlLimits& limits);

// Stores the runtime as the resolved one and publishes "ready" with its versions and the source.
void publish_runtime_ready(AppHandle& app, NativeEngineState& state, const ActiveRuntime& runtime,
                           std::string_view model_source);

// Removes the included model copy after an activation; a failure is logged.
void remove_model_seed_copy(AppHandle& app, const EngineDeployment& deployment);

// Removes every model version folder but `keep`; plain files stay, errors are ignored. Nothing
// is removed while a model installation holds `installation_lock`.
void remove_other_model_versions(std::mutex& installation_lock, const std::filesystem::path& models_dir,
                                 std::string_view keep);

// The runtime that activating `model_version` of `precision` under `model_root` gives.
std::expected<ActiveRuntime, std::string> activated_runtime(const EngineDescriptor& descriptor,
                                                            const std::string& model_version,
                                                            const std::string& precision,
                                                            const std::filesystem::path& model_root);

}  // namespace quavora::app
