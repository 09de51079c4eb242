#pragma once
// Puts the default microphone back after the voice changer made the virtual microphone the
// default input (the record is core/default_microphone.hpp's).
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "quavora/platform/audio.hpp"

namespace quavora::app {

class AppHandle;

// The audio system the restore looks devices up in; opened for each restore.
using OpenAudioSystem = std::function<std::expected<std::unique_ptr<audio::AudioHost>, std::string>()>;

// Sets the switch state to not attempted, then, when the record names a previous default and
// the virtual microphone is still the default input, makes that device the default again and
// removes the record. A record that cannot be used, or that the user's own choice of another
// default has made moot, is removed; one whose device is gone or refused stays for a later
// restore (with a warning in the application log). An audio system that cannot be reached
// leaves the record alone. Never fails; runs on the caller's thread.
void restore_default_microphone(AppHandle& app, const OpenAudioSystem& open_audio);

}  // namespace quavora::app
