#include "engine_control/runtime_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "core/paths.hpp"
#include "core/runtime_status.hpp"
#include "engine_control/file_io.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/common/strict_json.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace fs = std::filesystem;
namespace sj = quavora::strict_json;
namespace {

constexpr std::string_view kIncompatiblePackage = "The available model package is incompatible with this app.";
constexpr std::string_view kCoreMlPrecision = "coreml-fp32";
constexpr std::string_view kStreamGraph = "coreml-g240";

constexpr auto kDescriptorShape = sj::shape<EngineDescriptor>(
    "EngineDescriptor", sj::required<&EngineDescriptor::schema_version, sj::U64>("schemaVersion"),
    sj::required<&EngineDescriptor::variant, sj::String>("variant"),
    sj::required<&EngineDescriptor::engine_version, sj::String>("engineVersion"),
    sj::required<&EngineDescriptor::protocol_version, sj::U64>("protocolVersion"),
    sj::required<&EngineDescriptor::executable, sj::String>("executable"),
    sj::required<&EngineDescriptor::runtime, sj::String>("runtime"));

constexpr auto kActiveFileShape = sj::shape<ActiveFile>(
    "ActiveFile", sj::required<&ActiveFile::variant, sj::String>("variant"),
    sj::required<&ActiveFile::engine_version, sj::String>("engineVersion"),
    sj::required<&ActiveFile::model_version, sj::String>("modelVersion"),
    sj::required<&ActiveFile::model_precision, sj::String>("modelPrecision"),
    sj::required<&ActiveFile::protocol_version, sj::U64>("protocolVersion"),
    sj::required<&ActiveFile::engine_root, sj::String>("engineRoot"),
    sj::required<&ActiveFile::model_root, sj::String>("modelRoot"),
    sj::required<&ActiveFile::executable, sj::String>("executable"),
    sj::required<&ActiveFile::runtime, sj::String>("runtime"),
    sj::required<&ActiveFile::activated_at, sj::U64>("activatedAt"));

constexpr auto kArtifactShape = sj::shape<ModelFileArtifact>(
    "ModelFileArtifact", sj::required<&ModelFileArtifact::path, sj::String>("path"),
    sj::required<&ModelFileArtifact::url, sj::String>("url"),
    sj::required<&ModelFileArtifact::sha256, sj::String>("sha256"),
    sj::required<&ModelFileArtifact::size, sj::U64>("size"));

constexpr auto kAddOnShape = sj::shape<AddOn>("AddOn", sj::required<&AddOn::version, sj::String>("version"),
                                              sj::required<&AddOn::url, sj::String>("url"),
                                              sj::required<&AddOn::sha256, sj::String>("sha256"),
                                              sj::required<&AddOn::size, sj::U64>("size"));

constexpr auto kReleaseShape = sj::shape<Release>(
    "Release", sj::required<&Release::model_version, sj::String>("modelVersion"),
    sj::optional<&Release::model_precision, sj::String>("modelPrecision"),
    sj::required<&Release::model_package_format, sj::U64>("modelPackageFormat"),
    sj::required<&Release::protocol_version, sj::U64>("protocolVersion"),
    sj::optional<&Release::stream_graph, sj::String>("streamGraph"),
    sj::required<&Release::model_files, sj::List<sj::Nested<kArtifactShape>>>("modelFiles"),
    sj::optional<&Release::nvidia_tensor_rt_rtx, sj::Nested<kAddOnShape>>("nvidiaTensorRtRtx"));

constexpr auto kManifestShape = sj::shape<Manifest>(
    "Manifest", sj::required<&Manifest::schema_version, sj::U64>("schemaVersion"),
    sj::required<&Manifest::variants, sj::Map<sj::Nested<kReleaseShape>>>("variants"));

bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::expected<fs::path, std::string> safe_relative_path(std::string_view text, std::string_view message) {
  const auto unsafe = [&] { return std::unexpected(std::string(message)); };
  if (text.empty() || text.find_first_of(":\\") != std::string_view::npos || text.front() == '/') return unsafe();
  fs::path out;
  bool first = true;
  while (!text.empty()) {
    const auto slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (part.empty()) continue;
    if (part == "..") return unsafe();
    if (part == ".") {
      if (first) return unsafe();
      continue;
    }
    out /= std::string(part);
    first = false;
  }
  return out;
}

bool valid_model_version(std::string_view version) {
  if (version.empty() || version.size() > 100 || !is_ascii_alnum(version.front())) return false;
  return std::all_of(version.begin(), version.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

// The file suffix a model file path allows: ".json" for the package description, ".bin" for
// "asset-NN.bin"; none for anything else.
std::optional<std::string_view> expected_suffix(std::string_view path) {
  if (path == "model-package.json") return ".json";
  if (path.size() == 12 && path.starts_with("asset-") && path.ends_with(".bin") && std::isdigit(static_cast<unsigned char>(path[6])) &&
      std::isdigit(static_cast<unsigned char>(path[7]))) {
    return ".bin";
  }
  return std::nullopt;
}

bool artifact_matches(const ModelFileArtifact& file, std::string_view versioned_base) {
  const auto suffix = expected_suffix(file.path);
  if (!suffix) return false;
  const std::string_view url = file.url;
  const std::string_view name = url.substr(url.rfind('/') + 1);  // npos + 1 == 0: the whole text
  if (!name.starts_with("m-") || !name.ends_with(*suffix) || name.size() != 2 + 24 + suffix->size()) return false;
  if (url != std::string(versioned_base) + std::string(name)) return false;
  const std::string_view middle = name.substr(2, 24);
  if (!std::all_of(middle.begin(), middle.end(), is_hex) || file.sha256.size() < 24) return false;
  return lower_ascii(middle) == lower_ascii(std::string_view(file.sha256).substr(0, 24));
}

std::string error_message(const sj::ReadError& error) { return error.message; }

}  // namespace

std::string engine_variant_name() { return std::string(kEngineVariant); }

std::expected<fs::path, std::string> engine_data_dir(const AppPaths& paths) {
  auto user_data = user_data_dir(paths);
  if (!user_data) return std::unexpected(user_data.error());
  return *user_data / "quavora-engine";
}

std::string engine_base_url(std::string_view cdn_base) { return std::string(cdn_base) + "/live/engine/v2"; }

bool model_artifact_present(const fs::path& path) {
  if (is_nonempty_file(path)) return true;
  return is_nonempty_file(path / "model.mil") && is_nonempty_file(path / "coremldata.bin") &&
         is_nonempty_file(path / "weights" / "weight.bin");
}

std::expected<fs::path, std::string> is_safe_runtime_path(std::string_view text) {
  return safe_relative_path(text, "The engine manifest contains an unsafe runtime path.");
}

std::expected<fs::path, std::string> is_safe_model_path(std::string_view text) {
  return safe_relative_path(text, "The model file manifest contains an unsafe path.");
}

std::expected<std::optional<EngineDescriptor>, std::string> read_engine_descriptor(const AppPaths& paths) {
  if (!paths.resource_dir) return std::unexpected(paths.resource_dir.error());
  const fs::path root = *paths.resource_dir / "quavora-engine" / std::string(kEngineVariant);
  const fs::path file = root / "engine.json";
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::optional<EngineDescriptor>();
  const auto text = read_file_text(file);
  if (!text) return std::unexpected("Could not read the engine descriptor. " + text.error());
  auto descriptor = sj::read(*text, kDescriptorShape);
  if (!descriptor) return std::unexpected("The engine descriptor is invalid. " + error_message(descriptor.error()));
  descriptor->engine_root = root;
  if (descriptor->schema_version != 1 || descriptor->protocol_version != kEngineProtocolVersion ||
      descriptor->variant != kEngineVariant) {
    return std::unexpected(std::string("The bundled Quavora Engine is incompatible with this app."));
  }
  if (auto valid = validate_engine_runtime(*descriptor, root, kEngineVariant); !valid) {
    return std::unexpected(valid.error());
  }
  return std::optional<EngineDescriptor>(std::move(*descriptor));
}

std::expected<void, std::string> validate_engine_runtime(const EngineDescriptor& descriptor, const fs::path& engine_root,
                                                         std::string_view variant) {
  if (descriptor.schema_version != 1 || descriptor.protocol_version != kEngineProtocolVersion ||
      descriptor.variant != variant) {
    return std::unexpected(std::string("The Quavora Engine runtime is incompatible with this app."));
  }
  const auto executable = is_safe_runtime_path(descriptor.executable);
  if (!executable) return std::unexpected(executable.error());
  const auto runtime = is_safe_runtime_path(descriptor.runtime);
  if (!runtime) return std::unexpected(runtime.error());
  std::error_code error;
  if (!is_nonempty_file(engine_root / *executable) || !fs::is_directory(engine_root / *runtime, error)) {
    return std::unexpected(std::string("The Quavora Engine runtime is incomplete."));
  }
  return {};
}

std::expected<EngineDescriptor, std::string> bundled_engine_descriptor(const AppPaths& paths) {
  auto descriptor = read_engine_descriptor(paths);
  if (!descriptor) return std::unexpected(descriptor.error());
  if (!*descriptor) {
    return std::unexpected(std::string("The bundled Quavora Engine is unavailable. Reinstall the application and try again."));
  }
  if (auto valid = validate_engine_runtime(**descriptor, (*descriptor)->engine_root, kEngineVariant); !valid) {
    return std::unexpected(valid.error());
  }
  return std::move(**descriptor);
}

std::expected<std::string, std::string> check_model_package_compat(const Release& release, std::string_view variant,
                                                                   std::string_view engine_base) {
  const auto incompatible = [] { return std::unexpected(std::string(kIncompatiblePackage)); };
  if (!valid_model_version(release.model_version)) return incompatible();
  if (release.protocol_version != kEngineProtocolVersion || release.model_package_format != kModelPackageFormat ||
      release.model_files.empty()) {
    return incompatible();
  }
  if (std::none_of(release.model_files.begin(), release.model_files.end(),
                   [](const ModelFileArtifact& f) { return f.path == "model-package.json"; })) {
    return incompatible();
  }
  Sha256 version_hash;
  version_hash.update(std::string_view(release.model_version));
  const std::string versioned_base =
      std::string(engine_base) + "/models/v-" + version_hash.hex().substr(0, 12) + "/";
  std::set<std::string_view> paths;
  for (const auto& file : release.model_files) {
    if (!artifact_matches(file, versioned_base)) return incompatible();
    if (!paths.insert(file.path).second) return std::unexpected(std::string(kInvalidManifest));
  }
  const std::string precision = release.model_precision.value_or("fp32");
  if (variant == kEngineVariant) {
    if (precision != kCoreMlPrecision) {
      return std::unexpected(std::string(
          "The available model package is incompatible with this app: this computer's engine cannot use LibTorch "
          "model files."));
    }
    if (release.stream_graph && *release.stream_graph != kStreamGraph) return incompatible();
  }
  return precision;
}

std::optional<Release> select_release_variant(const Manifest& manifest, std::string_view variant) {
  const auto find = [&](std::string_view name) -> std::optional<Release> {
    for (const auto& [key, release] : manifest.variants) {
      if (key == name) return release;
    }
    return std::nullopt;
  };
  if (variant == kEngineVariant) {
    if (auto release = find(std::string(variant) + "-g240")) return release;
  }
  return find(variant);
}

bool model_files_present(const fs::path& model_root, std::string_view precision) {
  if (precision == kCoreMlPrecision) {
    return model_artifact_present(model_root / "quavora-vc-stream-coreml-fp32.mlmodelc") &&
           model_artifact_present(model_root / "quavora-vc-reference-coreml-fp32.mlmodelc") &&
           model_artifact_present(model_root / "lavasr-coreml-fp32.mlmodelc");
  }
  if (precision == "onnx-selective-fp16") {
    if (!is_nonempty_file(model_root / "stream.onnx") || !is_nonempty_file(model_root / "reference.onnx") ||
        !is_nonempty_file(model_root / "lavasr.onnx")) {
      return false;
    }
    const auto text = read_file_text(model_root / "model-package.json");
    if (!text) return true;  // an unreadable description lists nothing
    const auto package = sj::read_value<sj::Value>(
        std::span(reinterpret_cast<const unsigned char*>(text->data()), text->size()));
    if (!package || !package->is_object() || !package->contains("files") || !(*package)["files"].is_array()) return true;
    for (const auto& entry : (*package)["files"]) {
      if (!entry.is_string()) continue;
      const auto relative = is_safe_model_path(entry.get<std::string>());
      if (!relative || !is_nonempty_file(model_root / *relative)) return false;
    }
    return true;
  }
  const std::string stream = precision == "decoder-fp16"     ? "quavora-vc-stream-decoder-fp16.pt"
                             : precision == "selective-fp16" ? "quavora-vc-stream-selective-fp16.pt"
                                                             : "quavora-vc-stream-fp32.pt";
  return is_nonempty_file(model_root / stream) && is_nonempty_file(model_root / "quavora-vc-reference-fp32.pt") &&
         is_nonempty_file(model_root / "lavasr-fp32.pt");
}

ModelSeed model_seed_dir(std::string_view variant, const fs::path& seed_root) {
  return {seed_root / std::string(variant), true};
}

std::expected<Release, std::string> parse_release_text(std::string_view text) {
  auto release = sj::read(text, kReleaseShape);
  if (!release) return std::unexpected(error_message(release.error()));
  return std::move(*release);
}

std::expected<Manifest, std::string> parse_manifest_text(std::string_view text) {
  auto manifest = sj::read(text, kManifestShape);
  if (!manifest) return std::unexpected(error_message(manifest.error()));
  return std::move(*manifest);
}

std::optional<std::string> installed_stream_graph(const fs::path& model_root) {
  const auto text = read_file_text(model_root / "model-package.json");
  if (!text) return std::nullopt;
  const auto package =
      sj::read_value<sj::Value>(std::span(reinterpret_cast<const unsigned char*>(text->data()), text->size()));
  if (!package || !package->is_object()) return std::nullopt;
  const auto graph = package->find("streamGraph");
  if (graph == package->end() || !graph->is_string()) return std::nullopt;
  return graph->get<std::string>();
}

fs::path previous_model_root(const fs::path& model_root) {
  return model_root.parent_path() / ("." + model_root.filename().string() + ".previous");
}

bool is_active_model_root(const fs::path& engine_data, const fs::path& path) {
  const auto active = read_active_file(engine_data / "active.json");
  if (!active) return false;
  std::error_code ignored;
  return fs::weakly_canonical(active->model_root, ignored) == fs::weakly_canonical(path, ignored);
}

nlohmann::ordered_json active_file_json(const ActiveFile& file) {
  return {{"variant", file.variant},
          {"engineVersion", file.engine_version},
          {"modelVersion", file.model_version},
          {"modelPrecision", file.model_precision},
          {"protocolVersion", file.protocol_version},
          {"engineRoot", file.engine_root},
          {"modelRoot", file.model_root},
          {"executable", file.executable},
          {"runtime", file.runtime},
          {"activatedAt", file.activated_at}};
}

std::expected<ActiveFile, std::string> read_active_file(const fs::path& path) {
  const auto text = read_file_text(path);
  if (!text) return std::unexpected(text.error());
  auto file = sj::read(*text, kActiveFileShape);
  if (!file) return std::unexpected(error_message(file.error()));
  return std::move(*file);
}

std::expected<void, std::string> write_active_file(const AppPaths& paths, const ActiveRuntime& runtime,
                                                   const EngineDescriptor& descriptor) {
  const ActiveFile file{.variant = runtime.variant,
                        .engine_version = runtime.engine_version,
                        .model_version = runtime.model_version,
                        .model_precision = runtime.model_precision,
                        .protocol_version = kEngineProtocolVersion,
                        .engine_root = utf8_lossy(runtime.engine_root.string()),
                        .model_root = utf8_lossy(runtime.model_root.string()),
                        .executable = descriptor.executable,
                        .runtime = descriptor.runtime,
                        .activated_at = now_unix_ms()};
  const auto data_dir = engine_data_dir(paths);
  if (!data_dir) return std::unexpected(data_dir.error());
  if (auto made = create_folders(*data_dir); !made) return made;
  return write_then_rename(*data_dir / ("active." + std::to_string(::getpid()) + ".tmp"), *data_dir / "active.json",
                           active_file_json(file).dump(2));
}

}  // namespace quavora::app
