#include "engine_control/default_microphone.hpp"

#include <mutex>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/paths.hpp"
#include "engine_control/engine_log.hpp"

namespace quavora::app {
namespace {

struct DefaultMicrophoneState {
  std::mutex mutex;
  MicSwitch flag = MicSwitch::not_attempted;
};
DefaultMicrophoneState& default_microphone_state() {
  static DefaultMicrophoneState state;
  return state;
}

// The application log, as the record's operations report.
MicrophoneLog application_log(AppHandle& app) {
  return [&app](std::string_view level, const std::string& message) { log_native_event(app, level, message); };
}

}  // namespace

DefaultMicrophoneLock lock_default_microphone() {
  auto& state = default_microphone_state();
  return {std::unique_lock(state.mutex), state.flag};
}

std::expected<std::filesystem::path, std::string> default_microphone_state_path(const AppPaths& paths) {
  auto dir = user_data_dir(paths);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "default-microphone.json";
}

bool switch_default_microphone(AppHandle& app, const AudioHostOpener& open_host) {
  auto locked = lock_default_microphone();
  if (locked.flag == MicSwitch::not_attempted) {
    const auto path = default_microphone_state_path(app.paths());
    locked.flag = path ? switch_recorded_microphone(*path, open_host, application_log(app)) : MicSwitch::not_switched;
  }
  return locked.flag == MicSwitch::switched;
}

void retry_default_microphone_switch() {
  auto locked = lock_default_microphone();
  if (locked.flag == MicSwitch::not_switched) locked.flag = MicSwitch::not_attempted;
}

void restore_default_microphone(AppHandle& app, const AudioHostOpener& open_host, const BeforeMicrophoneRestore& before) {
  lock_default_microphone().flag = MicSwitch::not_attempted;
  const auto path = default_microphone_state_path(app.paths());
  if (!path) return;
  restore_recorded_microphone(*path, open_host, application_log(app), before);
}

}  // namespace quavora::app
