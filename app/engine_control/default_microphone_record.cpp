// The default-microphone record and the audio system, without the application: the switch and
// the restore of the application, and of the engine's watchdog that outlives it.
#include "engine_control/default_microphone.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_control/file_io.hpp"
#include "quavora/common/strict_json.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/platform/audio_pulse.hpp"

namespace quavora::app {
namespace {

// What a record holds: the device the switch replaced, and the recording streams that came to the
// virtual microphone with the default (the audio server's numbers; AudioHost::restore_default_input).
struct Record {
  std::string previous_uid;
  std::vector<std::uint32_t> followers;
};

// The record; none when it is not a UTF-8 JSON object (no repeated names) with a text previousUid.
// The switch never replaces an existing record, so an unusable one kept would leave every later
// switch without a way back. Followers that are no stream numbers are left out.
std::optional<Record> read_record(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  const auto value = strict_json::read_value<strict_json::Value>(
      std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (!value || !value->is_object()) return std::nullopt;
  const auto member = value->find("previousUid");
  if (member == value->end() || !member->is_string()) return std::nullopt;
  Record record{.previous_uid = member->get<std::string>()};
  if (const auto followers = value->find("followers"); followers != value->end() && followers->is_array()) {
    for (const auto& stream : *followers) {
      if (stream.is_number_unsigned() && stream.get<std::uint64_t>() <= UINT32_MAX) {
        record.followers.push_back(static_cast<std::uint32_t>(stream.get<std::uint64_t>()));
      }
    }
  }
  return record;
}

// Through a temporary name, so a crash mid-write cannot leave half a record.
bool write_record(const std::filesystem::path& path, const Record& record) {
  nlohmann::json text{{"previousUid", record.previous_uid}};
  if (!record.followers.empty()) text["followers"] = record.followers;
  auto temporary = path;
  temporary += "." + std::to_string(::getpid()) + ".tmp";
  return write_then_rename(temporary, path, text.dump()).has_value();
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

bool ensure_virtual_pair(const AudioHostOpener& open_host) {
  auto host = open_audio_host(open_host);
  if (!host) return true;
  if (device_for_uid(**host, audio::kVirtualOutputUid) && device_for_uid(**host, audio::kVirtualMicUid)) return true;
  const auto* server = dynamic_cast<const audio::PulseHost*>(host->get());
  return server == nullptr || audio::ensure_virtual_microphone(server->server()).has_value();
}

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
  // An earlier switch's record keeps the device it names; a switch writes one only where none is.
  std::optional<Record> written;
  bool wrote = false;
  if (std::filesystem::exists(record, error)) {
    if (const auto text = read_file_text(record)) written = read_record(*text);
  } else {
    if (error) return MicSwitch::not_switched;
    std::filesystem::create_directories(record.parent_path(), error);
    if (error) return MicSwitch::not_switched;
    written = Record{.previous_uid = *uid};
    if (!write_record(record, *written)) return MicSwitch::not_switched;
    wrote = true;
  }
  const auto before = (*host)->recording_streams(*virtual_mic);
  if (!(*host)->set_default_device(audio::Direction::input, *virtual_mic)) {
    if (wrote) remove_quietly(record);
    return MicSwitch::not_switched;
  }
  // The streams that came with the default go back with it; the others chose the virtual microphone.
  if (const auto after = (*host)->recording_streams(*virtual_mic); written && before && after) {
    for (const std::uint32_t stream : *after) {
      if (std::ranges::find(*before, stream) == before->end()) written->followers.push_back(stream);
    }
    if (!written->followers.empty()) (void)write_record(record, *written);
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
  const auto recorded = read_record(*text);
  if (!recorded) {
    remove_quietly(record);
    return;
  }
  const std::string& uid = recorded->previous_uid;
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
  if (previous && (*host)->restore_default_input(*previous, recorded->followers)) {
    remove_quietly(record);
    log("info", "This computer's default microphone is " + uid + " again.");
    return;
  }
  log("warning", failed);
}

}  // namespace quavora::app
