#include "cli/offline.hpp"

#include <cstdio>

#include "audio/devices.hpp"
#include "model_package/model_package.hpp"
#include "quavora/common/json_out.hpp"

namespace quavora::engine {
namespace {

// One line of compact JSON on standard output.
void print_line(const json_out::Json& value) {
  const std::string text = json_out::dump(value) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::expected<void, std::string> not_built(std::string_view subcommand) {
  return std::unexpected(std::string(subcommand) + " is not available in this build yet");
}

}  // namespace

std::expected<void, std::string> run_bench_command(const BenchOptions&) { return not_built("bench"); }
std::expected<void, std::string> run_list_devices_command() {
  auto host = engine_audio_host();
  if (!host) return std::unexpected(host.error());
  auto devices = enumerate_devices(**host);
  if (!devices) return std::unexpected(devices.error());
  print_line(json_out::Json{{"devices", write_device_entry(*devices)}, {"ok", true}});
  return {};
}

std::expected<void, std::string> run_audio_check_command() {
  auto host = engine_audio_host();
  if (!host) return std::unexpected(host.error());
  auto report = run_audio_check(**host);
  if (!report) return std::unexpected(report.error());
  print_line(*report);
  const auto ok = report->find("ok");
  if (ok == report->end() || *ok != true) return std::unexpected(std::string("Audio stream format checks failed."));
  return {};
}
std::expected<void, std::string> run_decode_model_command(const std::filesystem::path& model_root) {
  auto summary = run_decode_model(model_root);
  if (!summary) return std::unexpected(summary.error());
  const std::string line = *summary + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace quavora::engine
