#pragma once
// The files of the engine runtime and the voice-model package, and the checks made on them:
//   <resources>/quavora-engine/<variant>/engine.json     the shipped engine (EngineDescriptor)
//   <engine data>/active.json                            the activated runtime (ActiveFile)
//   <engine data>/models/<modelVersion>/                  an installed model root
//   <engine data>/downloads/model-files-<modelVersion>/   downloads, resumed between attempts
//   <engine data>/staging/<modelVersion>-<ms>/            a model being prepared
//   <seed root>/<variant>/                                the included model copy (release.json)
// with <engine data> = <user data>/quavora-engine. None of the checks changes a file.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_deployment.hpp"
#include "core/runtime_records.hpp"
#include "core/runtime_status.hpp"

namespace quavora::app {

struct AppPaths;

inline constexpr std::uint64_t kEngineProtocolVersion = 14;
inline constexpr std::uint64_t kModelPackageFormat = 6;

std::string engine_variant_name();

// <user data>/quavora-engine.
std::expected<std::filesystem::path, std::string> engine_data_dir(const AppPaths& paths);

// <cdn base>/live/engine/v2: the manifest and the model files are below it.
std::string engine_base_url(std::string_view cdn_base = kContentDeliveryBase);

// A non-empty regular file, or a compiled model folder whose model.mil, coremldata.bin and
// weights/weight.bin are non-empty regular files.
bool model_artifact_present(const std::filesystem::path& path);

// A relative path of plain names: not empty, no ':' or '\', no leading '/', no ".." and no
// leading "." component.
std::expected<std::filesystem::path, std::string> is_safe_runtime_path(std::string_view text);
std::expected<std::filesystem::path, std::string> is_safe_model_path(std::string_view text);

// engine.json of the shipped engine; none when there is no such regular file.
std::expected<std::optional<EngineDescriptor>, std::string> read_engine_descriptor(const AppPaths& paths);
std::expected<void, std::string> validate_engine_runtime(const EngineDescriptor& descriptor,
                                                         const std::filesystem::path& engine_root,
                                                         std::string_view variant);
std::expected<EngineDescriptor, std::string> bundled_engine_descriptor(const AppPaths& paths);

inline constexpr std::string_view kInvalidManifest = "Quavora Engine manifest is invalid.";

// The model precision of a release this build can install, or why not (a release that lists a
// file twice is an invalid manifest).
std::expected<std::string, std::string> check_model_package_compat(const Release& release, std::string_view variant,
                                                                   std::string_view engine_base = engine_base_url());

// For this build's variant, the release under "<variant>-g240", else under "<variant>".
std::optional<Release> select_release_variant(const Manifest& manifest, std::string_view variant);

bool model_files_present(const std::filesystem::path& model_root, std::string_view precision);

struct ModelSeed {
  std::filesystem::path path;
  bool removable = true;
};
ModelSeed model_seed_dir(std::string_view variant, const std::filesystem::path& seed_root = kModelSeedRoot);

// The whole text must be one record (whitespace around it is allowed).
std::expected<Release, std::string> parse_release_text(std::string_view text);
std::expected<Manifest, std::string> parse_manifest_text(std::string_view text);

// `streamGraph` of <model root>/model-package.json when it is a text.
std::optional<std::string> installed_stream_graph(const std::filesystem::path& model_root);

// The model root's sibling that holds the replaced root during a swap: "2025.1" →
// ".2025.1.previous". No model version begins with a dot, so it never names another version's
// root.
std::filesystem::path previous_model_root(const std::filesystem::path& model_root);
// Whether `path` is the model root that <engine data>/active.json names.
bool is_active_model_root(const std::filesystem::path& engine_data, const std::filesystem::path& path);

nlohmann::ordered_json active_file_json(const ActiveFile& file);
std::expected<ActiveFile, std::string> read_active_file(const std::filesystem::path& path);
// Writes <engine data>/active.json for `runtime` through active.<pid>.tmp and a rename.
std::expected<void, std::string> write_active_file(const AppPaths& paths, const ActiveRuntime& runtime,
                                                   const EngineDescriptor& descriptor);

}  // namespace quavora::app
