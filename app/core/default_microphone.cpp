#include "core/default_microphone.hpp"

#include "core/paths.hpp"

namespace quavora::app {

DefaultMicrophoneAccess lock_default_microphone() {
  static std::mutex mutex;
  static MicrophoneSwitch state = MicrophoneSwitch::not_attempted;
  return {std::unique_lock(mutex), state};
}

std::expected<std::filesystem::path, std::string> default_microphone_state_path(const AppPaths& paths) {
  auto dir = user_data_dir(paths);
  if (!dir) return std::unexpected(dir.error());
  return *dir / kDefaultMicrophoneFile;
}

}  // namespace quavora::app
