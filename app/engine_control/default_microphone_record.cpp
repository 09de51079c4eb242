// The default-microphone record and the audio system, without the application: the switch and
// the restore of the application, and of the engine's watchdog that outlives it.
#include "engine_control/default_microphone.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine_control/file_io.hpp"
#include "quavora/common/strict_json.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/platform/audio_pulse.hpp"

namespace quavora::app {
namespace {

// The record's previousUid; none when it is not a UTF-8 JSON object (no repeated names) with a text
// previousUid. The switch never replaces an existing record, so an unusable one kept would leave
// every later switch without a way back.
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
  const auto device = host.device_for_uid(uid);
  if (!device || *device == 0) return std::nullopt;
  return *device;
}

std::optional<audio::DeviceId> default_input_device(audio::AudioHost& host) {
  const auto device = host.default_device(audio::Direction::input);
  if (!device || *device == 0) return std::nullopt;
  return *device;
}

std::expected<std::unique_ptr<audio::AudioHost>, std::string> open_audio_host(const AudioHostOpener& open_host) {
  return open_host ? open_host() : audio::default_host();
}

}  // namespace

MicSwitch switch_recorded_microphone(const std::filesystem::path& record, const AudioHostOpener& open_host,
                                     const MicrophoneLog& log) {
  auto host = open_audio_host(open_host);
  if (!host) return MicSwitch::not_switched;
  const auto virtual_mic = device_for_uid(**host, audio::kVirtualMicUid);
  const auto current = default_input_device(**host);
  if (!virtual_mic || !current || *virtual_mic == *current) return MicSwitch::not_switched;
  const auto uid = (*host)->device_uid(*current);
  if (!uid || uid->size() >= 512) return MicSwitch::not_switched;
  std::error_code error;
  bool wrote = false;
  if (!std::filesystem::exists(record, error)) {
    if (error) return MicSwitch::not_switched;
    std::filesystem::create_directories(record.parent_path(), error);
    if (error) return MicSwitch::not_switched;
    // Through a temporary name, so a crash mid-write cannot leave a half record.
    auto temporary = record;
    temporary += "." + std::to_string(::getpid()) + ".tmp";
    if (!write_then_rename(temporary, record, nlohmann::json{{"previousUid", *uid}}.dump())) {
      return MicSwitch::not_switched;
    }
    wrote = true;
  }
  if (!(*host)->set_default_device(audio::Direction::input, *virtual_mic)) {
    if (wrote) remove_quietly(record);
    return MicSwitch::not_switched;
  }
  log("info",
      "This computer's default microphone is Quavora Mic while Live runs, so the call and recording programs that use "
      "it hear the changed voice. It goes back to " +
          *uid + " when Live stops.");
  return MicSwitch::switched;
}

void restore_recorded_microphone(const std::filesystem::path& record, const AudioHostOpener& open_host,
                                 const MicrophoneLog& log, const BeforeMicrophoneRestore& before) {
  const auto text = read_file_text(record);
  if (!text) return;
  const auto recorded = previous_uid(*text);
  if (!recorded) {
    remove_quietly(record);
    return;
  }
  const std::string& uid = *recorded;
  const std::string failed = "Could not put this computer's default microphone back to " + uid + "; it stays Quavora Mic for now.";
  auto host = open_audio_host(open_host);
  if (!host) {
    // No audio system to ask: the record stays for a later restore.
    log("warning", failed);
    return;
  }
  const auto virtual_mic = device_for_uid(**host, audio::kVirtualMicUid);
  const auto current = virtual_mic ? default_input_device(**host) : std::nullopt;
  if (!virtual_mic || !current || *current != *virtual_mic) {
    remove_quietly(record);
    return;
  }
  const auto previous = device_for_uid(**host, uid);
  if (previous && before) before();
  if (previous && (*host)->set_default_device(audio::Direction::input, *previous)) {
    remove_quietly(record);
    log("info", "This computer's default microphone is " + uid + " again.");
    return;
  }
  log("warning", failed);
}

}  // namespace quavora::app
