#pragma once
// Command-line options of quavora-engine: key/value pairs, the serve checks and the model paths.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/model_paths.hpp"
#include "server/serve.hpp"

namespace quavora::engine {

using OptionMap = std::map<std::string, std::string, std::less<>>;

// The environment variables the command line reads; each is kept only when set and valid UTF-8.
struct EngineEnv {
  std::optional<std::string> token;       // QUAVORA_ENGINE_TOKEN
  std::optional<std::string> model_root;  // QUAVORA_COREML_MODEL_ROOT

  static EngineEnv from_process();
};

inline constexpr std::string_view kDefaultHost = "127.0.0.1";

// Arguments after the subcommand, taken in pairs (key, value).
std::expected<OptionMap, std::string> parse_options(std::span<const std::string> args);

std::expected<std::filesystem::path, std::string> resolve_model_path(
    const OptionMap& options, const std::optional<std::filesystem::path>& model_root,
    std::string_view option, std::string_view default_file_name);

std::expected<ModelPaths, std::string> default_model_paths(const OptionMap& options, const EngineEnv& env);

// The model root of decode-model: --model-root only.
std::expected<std::filesystem::path, std::string> resolve_model_root(const OptionMap& options);

std::expected<ServeOptions, std::string> parse_serve_options(std::span<const std::string> args,
                                                             const EngineEnv& env);

// Digits with one optional leading '+'; nothing else.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace quavora::engine
