#pragma once
// The virtual microphone as the system's default input while the voice changer runs, and the
// previous default put back when the run ends. The replaced device's UID is kept in
// <user data>/default-microphone.json ({"previousUid": UID}, with "followers": the audio server's
// numbers of the recording streams that came to the virtual microphone with the default, when
// there were any) until it is back, so a process that ended without restoring is mended by the
// next one. Programs that chose the virtual microphone keep recording it when the default goes
// back (AudioHost::restore_default_input).
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/audio_host_opener.hpp"

namespace quavora::app {

class AppHandle;
struct AppPaths;

enum class MicSwitch { not_attempted, switched, not_switched };

// The process-wide switch flag under its own lock.
struct DefaultMicrophoneLock {
  std::unique_lock<std::mutex> lock;
  MicSwitch& flag;
};
DefaultMicrophoneLock lock_default_microphone();

// <user data>/default-microphone.json.
std::expected<std::filesystem::path, std::string> default_microphone_state_path(const AppPaths& paths);

// Once per run (while the flag is "not attempted"): makes the virtual microphone the default input
// and records the previous default's UID. True while this run has switched it.
bool switch_default_microphone(AppHandle& app, const AudioHostOpener& open_host);

// Where the record's operations report (level, message).
using MicrophoneLog = std::function<void(std::string_view level, const std::string& message)>;

// Makes the virtual microphone the default input and records the previous default's UID in
// `record`, unless a record is there already (it keeps the device an earlier switch replaced).
MicSwitch switch_recorded_microphone(const std::filesystem::path& record, const AudioHostOpener& open_host,
                                     const MicrophoneLog& log);

// Runs just before the default input goes back from the virtual microphone.
using BeforeMicrophoneRestore = std::function<void()>;

// Puts the default input recorded in `record` back when the virtual microphone is still the
// default, `before` first; the record goes once it is no longer needed, and stays when the
// previous device could not be made the default. Never fails.
void restore_recorded_microphone(const std::filesystem::path& record, const AudioHostOpener& open_host,
                                 const MicrophoneLog& log, const BeforeMicrophoneRestore& before = {});

// For a run that plays to the virtual output: true when the virtual pair is on the audio server,
// made again as Install makes it where a half is missing (a server that restarted without it);
// false when it is not there and cannot be made. Without an audio server to ask, or on another
// audio system, true: the engine's device check decides.
bool ensure_virtual_pair(const AudioHostOpener& open_host);

// After the virtual microphone was installed: a run whose switch found none tries again at its
// next running publish.
void retry_default_microphone_switch();

// Resets the flag, then restore_recorded_microphone on this user's record, logging to the
// application log.
void restore_default_microphone(AppHandle& app, const AudioHostOpener& open_host,
                                const BeforeMicrophoneRestore& before = {});

}  // namespace quavora::app
