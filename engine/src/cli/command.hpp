#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "cli/options.hpp"

namespace quavora::engine {

// Dispatches on the subcommand (args exclude the program name).
std::expected<void, std::string> run_engine_command(std::span<const std::string> args, const EngineEnv& env);

// The single exit path of a failure: "quavora-coreml-runner: " + text on standard error, status 1.
[[noreturn]] void exit_with_failure(std::string_view text);

// Process entry: ends the process, with status 0 on success; a failure leaves through
// exit_with_failure.
[[noreturn]] void engine_main(int argc, char** argv);

}  // namespace quavora::engine
