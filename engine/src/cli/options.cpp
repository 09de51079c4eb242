#include "cli/options.hpp"

#include <cstdlib>
#include <limits>

#include "quavora/common/utf8.hpp"

namespace quavora::engine {
namespace {

std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

const std::string* find(const OptionMap& options, std::string_view key) {
  const auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

}  // namespace

EngineEnv EngineEnv::from_process() {
  return EngineEnv{utf8_env("QUAVORA_ENGINE_TOKEN"), utf8_env("QUAVORA_COREML_MODEL_ROOT")};
}

std::expected<OptionMap, std::string> parse_options(std::span<const std::string> args) {
  OptionMap options;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return std::unexpected("Missing value for " + args[i]);
    if (!options.emplace(args[i], args[i + 1]).second) return std::unexpected(std::string("Duplicate argument"));
  }
  return options;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::filesystem::path, std::string> resolve_model_path(
    const OptionMap& options, const std::optional<std::filesystem::path>& model_root,
    std::string_view option, std::string_view default_file_name) {
  if (const auto* value = find(options, option)) return std::filesystem::path(*value);
  if (model_root) return *model_root / default_file_name;
  return std::unexpected("Missing " + std::string(option) + " or --model-root");
}

std::expected<ModelPaths, std::string> default_model_paths(const OptionMap& options, const EngineEnv& env) {
  std::optional<std::filesystem::path> root;
  if (const auto* value = find(options, "--model-root")) {
    root = *value;
  } else if (env.model_root) {
    root = *env.model_root;
  }
  auto stream = resolve_model_path(options, root, "--model", "quavora-vc-stream-coreml-fp32.mlmodelc");
  if (!stream) return std::unexpected(stream.error());
  auto reference =
      resolve_model_path(options, root, "--reference-model", "quavora-vc-reference-coreml-fp32.mlmodelc");
  if (!reference) return std::unexpected(reference.error());
  auto lavasr = resolve_model_path(options, root, "--lavasr-model", "lavasr-coreml-fp32.mlmodelc");
  if (!lavasr) return std::unexpected(lavasr.error());
  return ModelPaths{std::move(*stream), std::move(*reference), std::move(*lavasr)};
}

std::expected<std::filesystem::path, std::string> resolve_model_root(const OptionMap& options) {
  if (const auto* value = find(options, "--model-root")) return std::filesystem::path(*value);
  return std::unexpected(std::string("Missing --model-root"));
}

std::expected<ServeOptions, std::string> parse_serve_options(std::span<const std::string> args,
                                                             const EngineEnv& env) {
  auto parsed = parse_options(args);
  if (!parsed) return std::unexpected(parsed.error());
  const OptionMap& options = *parsed;

  ServeOptions serve;
  const auto* host = find(options, "--host");
  serve.host = host ? *host : std::string(kDefaultHost);
  if (serve.host != kDefaultHost) return std::unexpected(std::string("Engine must bind to localhost"));

  const auto* effects_only = find(options, "--effects-only");
  serve.effects_only = effects_only != nullptr && *effects_only == "1";
  if (!serve.effects_only) {
    auto paths = default_model_paths(options, env);
    if (!paths) return std::unexpected(paths.error());
    serve.stream_model = std::move(paths->stream_model);
    serve.reference_model = std::move(paths->reference_model);
    serve.lavasr_model = std::move(paths->lavasr_model);
  }

  std::optional<std::string> token = env.token;
  if (const auto* value = find(options, "--token")) token = *value;
  if (!token || token->empty()) {
    const auto* no_auth = find(options, "--no-auth");
    if (no_auth == nullptr || *no_auth != "1")
      return std::unexpected(std::string("A local authentication token is required"));
    token = std::string();
  }
  serve.token = std::move(*token);

  const auto* port = find(options, "--port");
  if (port == nullptr) return std::unexpected(std::string("Missing --port"));
  const auto port_value = parse_unsigned_decimal(*port);
  if (!port_value || *port_value > std::numeric_limits<std::uint16_t>::max())
    return std::unexpected(std::string("Invalid port"));
  serve.port = static_cast<std::uint16_t>(*port_value);

  const auto* precision = find(options, "--model-precision");
  serve.model_precision = precision ? *precision : std::string(kModelPrecision);
  return serve;
}

}  // namespace quavora::engine
