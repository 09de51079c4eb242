#pragma once
// The records of the engine runtime and the voice-model package: the shipped engine's
// descriptor, the activation file, the engine manifest with its releases, and the resolved
// runtime that a launch uses.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavora::app {

// engine.json beside the shipped engine.
struct EngineDescriptor {
  std::uint64_t schema_version = 0;
  std::string variant;
  std::string engine_version;
  std::uint64_t protocol_version = 0;
  std::string executable;  // relative to the engine root
  std::string runtime;     // relative to the engine root
  std::filesystem::path engine_root;  // where it was read from (not in the file)
};

// active.json of the activated runtime and model.
struct ActiveFile {
  std::string variant;
  std::string engine_version;
  std::string model_version;
  std::string model_precision;
  std::uint64_t protocol_version = 0;
  std::string engine_root;
  std::string model_root;
  std::string executable;
  std::string runtime;
  std::uint64_t activated_at = 0;
};

// The runtime and model package that the next engine launch uses.
struct ActiveRuntime {
  std::string variant;
  std::string engine_version;
  std::string model_version;
  std::string model_precision;
  std::filesystem::path engine_root;
  std::filesystem::path model_root;
  std::filesystem::path executable_path;
  std::filesystem::path runtime_path;
  bool using_development_runtime = false;
};

struct ModelFileArtifact {
  std::string path;  // relative to the model root
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct AddOn {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct Release {
  std::string model_version;
  std::optional<std::string> model_precision;  // "fp32" when absent
  std::uint64_t model_package_format = 0;
  std::uint64_t protocol_version = 0;
  std::optional<std::string> stream_graph;
  std::vector<ModelFileArtifact> model_files;
  std::optional<AddOn> nvidia_tensor_rt_rtx;  // read and otherwise ignored
};

struct Manifest {
  std::uint64_t schema_version = 0;
  std::vector<std::pair<std::string, Release>> variants;  // in document order
};

}  // namespace quavora::app
