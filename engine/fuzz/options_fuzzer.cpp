// The command line after the subcommand: one argument per line. Lines starting with "@token=" and
// "@root=" set QUAVORA_ENGINE_TOKEN and QUAVORA_COREML_MODEL_ROOT instead, kept as the process
// environment would keep them (valid UTF-8 only).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "quavora/common/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quavora::engine;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  EngineEnv env;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto variable = [&](std::string_view prefix) -> std::optional<std::string> {
      const std::string_view value = line.substr(prefix.size());
      if (!quavora::is_valid_utf8(value)) return std::nullopt;
      return std::string(value);
    };
    if (line.starts_with("@token=")) {
      env.token = variable("@token=");
    } else if (line.starts_with("@root=")) {
      env.model_root = variable("@root=");
    } else {
      args.emplace_back(line);
    }
  }

  const auto options = parse_options(args);
  if (options) {
    if (options->size() * 2 != args.size()) std::abort();
    default_model_paths(*options, env);
    resolve_model_root(*options);
  }
  const auto serve = parse_serve_options(args, env);
  if (serve && (serve->host != kDefaultHost || (serve->effects_only && !serve->stream_model.empty()))) std::abort();
  for (const std::string& arg : args) parse_unsigned_decimal(arg);
  return 0;
}
