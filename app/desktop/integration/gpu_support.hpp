#pragma once
// Whether this machine can run the voice models, as the pages' hardware gate asks it, and the
// process-wide cache of the last answer that the voice-changer start reads.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quavora::app {

struct GpuSupport {
  std::string status;
  std::string reason;
  std::string vendor;
  std::optional<std::uint64_t> dedicated_memory_mb;
  std::string model;

  bool operator==(const GpuSupport&) const = default;
};

// {"status", "reason", "vendor", "dedicatedMemoryMb", "model"} in this order.
nlohmann::ordered_json gpu_support_json(const GpuSupport& support);

// The engine runs its models on the CPU here, so the machine is always supported; `model` is
// the processor's name from `cpuinfo` ("model name"), trimmed, or empty when it cannot be read.
GpuSupport detect_gpu_support(const std::filesystem::path& cpuinfo = "/proc/cpuinfo");

// The answer when the probe itself failed: unknown, "check_failed", vendor "none".
GpuSupport gpu_support_fallback();

struct GpuProbeCacheGuard {
  std::unique_lock<std::mutex> lock;
  std::optional<GpuSupport>& cached;
};

// The last completed probe, under its own lock; hold it only to copy or replace the value.
GpuProbeCacheGuard lock_gpu_probe_cache();

}  // namespace quavora::app
