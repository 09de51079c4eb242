#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "cli/options.hpp"

namespace quavora::engine {

// Dispatches on the subcommand (args exclude the program name).
std::expected<void, std::string> run_engine_command(std::span<const std::string> args, const EngineEnv& env);

// Process entry: ends the process, with status 0 on success; a failure leaves through
// exit_with_failure.
[[noreturn]] void engine_main(int argc, char** argv);

}  // namespace quavora::engine
