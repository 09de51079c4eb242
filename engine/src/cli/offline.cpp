#include "cli/offline.hpp"

namespace quavora::engine {
namespace {

std::expected<void, std::string> not_built(std::string_view subcommand) {
  return std::unexpected(std::string(subcommand) + " is not available in this build yet");
}

}  // namespace

std::expected<void, std::string> run_bench_command(const BenchOptions&) { return not_built("bench"); }
std::expected<void, std::string> run_list_devices_command() { return not_built("list-devices"); }
std::expected<void, std::string> run_audio_check_command() { return not_built("audio-check"); }
std::expected<void, std::string> run_decode_model_command(const std::filesystem::path&) {
  return not_built("decode-model");
}

}  // namespace quavora::engine
