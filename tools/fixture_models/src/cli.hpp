#pragma once
// The command line of quavora-fixture-models.
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "quavora/tools/fixture_models.hpp"

namespace quavora::tools::cli {

struct Command {
  bool help = false;
  std::optional<std::filesystem::path> out;        // model root
  std::optional<std::filesystem::path> demo_wavs;  // directory
  FixtureOptions options;
};

std::string usage();

// The arguments after the program name.
std::expected<Command, std::string> parse(std::span<const std::string> args);

// Exit status: 0 done, 1 writing failed, 2 bad arguments.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace quavora::tools::cli
