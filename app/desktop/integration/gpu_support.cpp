#include "desktop/integration/gpu_support.hpp"

#include <fstream>
#include <string_view>

#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The value of the first "model name" line: the processor's brand string.
std::string cpu_model(const std::filesystem::path& cpuinfo) {
  std::ifstream in(cpuinfo);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || trim(std::string_view(line).substr(0, colon)) != "model name") continue;
    return utf8_lossy(trim(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

}  // namespace

nlohmann::ordered_json gpu_support_json(const GpuSupport& support) {
  nlohmann::ordered_json out;
  out["status"] = support.status;
  out["reason"] = support.reason;
  out["vendor"] = support.vendor;
  out["dedicatedMemoryMb"] = support.dedicated_memory_mb ? nlohmann::ordered_json(*support.dedicated_memory_mb) : nullptr;
  out["model"] = support.model;
  return out;
}

GpuSupport detect_gpu_support(const std::filesystem::path& cpuinfo) {
  return {.status = "supported", .reason = "cpu_only", .vendor = "cpu", .dedicated_memory_mb = std::nullopt,
          .model = cpu_model(cpuinfo)};
}

GpuSupport gpu_support_fallback() {
  return {.status = "unknown", .reason = "check_failed", .vendor = "none", .dedicated_memory_mb = std::nullopt,
          .model = ""};
}

GpuProbeCacheGuard lock_gpu_probe_cache() {
  static std::mutex mutex;
  static std::optional<GpuSupport> cached;
  return {std::unique_lock(mutex), cached};
}

}  // namespace quavora::app
