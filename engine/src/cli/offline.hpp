#pragma once
// Bodies of the offline subcommands, after their arguments have been checked.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "cli/options.hpp"

namespace quavora::engine {

struct BenchOptions {
  ModelPaths models;
  std::uint64_t calls = 50;
  std::optional<std::filesystem::path> reference;
};

std::expected<void, std::string> run_bench_command(const BenchOptions& options);
std::expected<void, std::string> run_list_devices_command();
std::expected<void, std::string> run_audio_check_command();
std::expected<void, std::string> run_decode_model_command(const std::filesystem::path& model_root);

}  // namespace quavora::engine
