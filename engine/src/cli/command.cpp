#include "cli/command.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "cli/offline.hpp"
#include "process/failure_exit.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/utf8.hpp"
#include "server/serve.hpp"

namespace quavora::engine {
namespace {

std::expected<void, std::string> run_bench(std::span<const std::string> args, const EngineEnv& env) {
  auto options = parse_options(args);
  if (!options) return std::unexpected(options.error());
  auto models = default_model_paths(*options, env);
  if (!models) return std::unexpected(models.error());

  BenchOptions bench{.models = std::move(*models)};
  if (const auto it = options->find("--calls"); it != options->end()) {
    const auto calls = parse_unsigned_decimal(it->second);
    // Zero calls would leave the statistics without elements.
    if (!calls || *calls == 0) return std::unexpected(std::string("Invalid --calls"));
    bench.calls = *calls;
  }
  if (const auto it = options->find("--reference"); it != options->end()) bench.reference = it->second;
  return run_bench_command(bench);
}

std::expected<void, std::string> run_decode_model_args(std::span<const std::string> args) {
  auto options = parse_options(args);
  if (!options) return std::unexpected(options.error());
  auto root = resolve_model_root(*options);
  if (!root) return std::unexpected(root.error());
  return run_decode_model_command(*root);
}

}  // namespace

std::expected<void, std::string> run_engine_command(std::span<const std::string> args, const EngineEnv& env) {
  for (const auto& arg : args)
    if (!is_valid_utf8(arg)) return std::unexpected(std::string("Command-line arguments must be valid UTF-8"));

  const std::string_view subcommand = args.empty() ? std::string_view() : std::string_view(args.front());
  const auto rest = args.empty() ? args : args.subspan(1);
  if (subcommand == "serve") {
    auto options = parse_serve_options(rest, env);
    if (!options) return std::unexpected(options.error());
    return serve_engine_api(*options);
  }
  if (subcommand == "bench") return run_bench(rest, env);
  if (subcommand == "list-devices") return run_list_devices_command();
  if (subcommand == "audio-check") return run_audio_check_command();
  if (subcommand == "decode-model") return run_decode_model_args(rest);
  return std::unexpected(std::string("Expected serve, bench, list-devices, audio-check or decode-model"));
}

void engine_main(int argc, char** argv) {
  // A parent that goes away closes the pipe behind standard error: writes then fail with EPIPE
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  log::set_prefix("[ostrel-engine] ");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (auto result = run_engine_command(args, EngineEnv::from_process()); !result) exit_with_failure(result.error());
  // Detached threads may still run; static destructors must not race them.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace quavora::engine
