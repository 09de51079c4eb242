#pragma once
// The default-microphone switch state and its record. While a run has made the virtual
// microphone the default input, default-microphone.json in the user-data folder names the
// device that was the default before ({"previousUid": "<uid>"}); the restore reads and removes it.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace quavora::app {

struct AppPaths;

inline constexpr std::string_view kDefaultMicrophoneFile = "default-microphone.json";

// The switch's outcome in the current run; the restore sets it back to not attempted.
enum class MicrophoneSwitch { not_attempted, switched, not_switched };

// Exclusive access to the process-wide switch state while it lives.
struct DefaultMicrophoneAccess {
  std::unique_lock<std::mutex> lock;
  MicrophoneSwitch& state;
};

DefaultMicrophoneAccess lock_default_microphone();

// <user-data folder>/default-microphone.json; fails when the user-data folder is unknown.
std::expected<std::filesystem::path, std::string> default_microphone_state_path(const AppPaths& paths);

}  // namespace quavora::app
