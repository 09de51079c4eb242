#include "desktop/integration/microphone_restore.hpp"

#include <optional>
#include <span>

#include "core/app_handle.hpp"
#include "core/default_microphone.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/file_io.hpp"
#include "quavora/common/strict_json.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/platform/audio_pulse.hpp"

namespace quavora::app {

namespace {

// The saved UID, or none when the record is not a UTF-8 JSON object with a text previousUid.
// A record that is not UTF-8 counts as unusable too: the switch never replaces an existing
// record, so keeping it would leave every later switch without a way back.
std::optional<std::string> previous_uid(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  const auto value = strict_json::read_value<strict_json::Value>(
      std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (!value || !value->is_object()) return std::nullopt;
  const auto member = value->find("previousUid");
  if (member == value->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<audio::DeviceId> device_for_uid(audio::AudioHost& host, std::string_view uid) {
  if (uid.find('\0') != std::string_view::npos) return std::nullopt;
  auto device = host.device_for_uid(uid);
  return device ? std::optional(*device) : std::nullopt;
}

}  // namespace

void restore_default_microphone(AppHandle& app, const OpenAudioSystem& open_audio) {
  lock_default_microphone().state = MicrophoneSwitch::not_attempted;

  const auto path = default_microphone_state_path(app.paths());
  if (!path) return;
  const auto bytes = read_file_text(*path);
  if (!bytes) return;
  const auto uid = previous_uid(*bytes);
  if (!uid) return remove_quietly(*path);

  // Unlike a device lookup, an audio server that does not answer says nothing about the devices:
  // the record waits for a restore that can reach it.
  auto host = open_audio ? open_audio() : std::unexpected(std::string("no audio system"));
  if (!host || !*host) return;
  audio::AudioHost& audio = **host;

  const auto virtual_mic = device_for_uid(audio, audio::kVirtualMicUid);
  if (!virtual_mic) return remove_quietly(*path);
  const auto current = audio.default_device(audio::Direction::input);
  if (!current || *current != *virtual_mic) return remove_quietly(*path);

  const auto previous = device_for_uid(audio, *uid);
  if (previous && audio.set_default_device(audio::Direction::input, *previous)) {
    remove_quietly(*path);
    log_native_event(app, "info", "The Mac's default microphone is " + *uid + " again.");
  } else {
    log_native_event(app, "warning",
                     "Could not put the Mac's default microphone back to " + *uid + "; it stays Quavora Mic for now.");
  }
}

}  // namespace quavora::app
