#pragma once
// The engine package status shown by the interface, and the clock its times come from.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

// The engine variant of this build, everywhere the application names its own.
inline constexpr std::string_view kEngineVariant = "linux-x86_64-cpu";

// The system clock in milliseconds since the Unix epoch; 0 before the epoch.
inline std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

struct EngineRuntimeStatus {
  std::string phase;  // checking, downloading, verifying, extracting, preparing, ready, error
  std::string message;
  std::optional<double> progress;  // 0 to 1
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> engine_version;
  std::optional<std::string> model_version;
  std::string variant;
  bool using_development_runtime = false;
  bool retryable = false;
  std::optional<std::string> error_code;
  std::optional<std::string> failure_phase;
  std::optional<std::string> model_source;
  std::optional<std::uint64_t> required_bytes;
  std::optional<std::uint64_t> available_bytes;
  bool optimizing = false;
  std::uint64_t updated_at = 0;
};

// A status with the three texts, nothing else set, stamped now.
inline EngineRuntimeStatus new_runtime_status(std::string_view variant, std::string_view phase,
                                              std::string_view message) {
  EngineRuntimeStatus status;
  status.phase = phase;
  status.message = message;
  status.variant = variant;
  status.updated_at = now_unix_ms();
  return status;
}

}  // namespace quavora::app
