#pragma once
// The three model packages the engine loads and the one precision it accepts.
#include <filesystem>
#include <string_view>

namespace quavora::engine {

struct ModelPaths {
  std::filesystem::path stream_model;
  std::filesystem::path reference_model;
  std::filesystem::path lavasr_model;
};

inline constexpr std::string_view kModelPrecision = "coreml-fp32";

}  // namespace quavora::engine
