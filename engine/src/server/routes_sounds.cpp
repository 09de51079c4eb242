// The soundboard's library and playback routes under /product/sounds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/devices.hpp"
#include "audio/sounds_output.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/sounds/decode.hpp"
#include "quavora/sounds/export.hpp"
#include "quavora/sounds/waveform.hpp"
#include "quavora/soundboard/library.hpp"
#include "quavora/soundboard/mixer.hpp"
#include "server/responses.hpp"
#include "server/routes.hpp"
#include "server/sound_replies.hpp"

namespace quavora::engine {
namespace {

using json_out::Json;
using soundboard::MicMode;
using soundboard::RetriggerMode;

constexpr std::size_t kMaxIdCharacters = 200;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !is_continuation(c); }));
}

bool is_blank(const std::optional<std::string>& name) { return !name || trim_white_space(*name).empty(); }

http::Response output_reply(bool open, bool session = false) {
  Json reply{{"ok", true}, {"open", open}};
  if (session) reply["session"] = true;
  return json_reply(200, reply);
}

http::Response output_failed(std::string text) {
  return sound_error_reply(sounds::SoundError{.message = std::move(text), .code = "output_failed", .status = 409});
}

std::optional<RetriggerMode> parse_retrigger(std::string_view word) {
  if (word == "restart") return RetriggerMode::restart;
  if (word == "overlap") return RetriggerMode::overlap;
  if (word == "toggle") return RetriggerMode::toggle;
  return std::nullopt;
}

std::optional<MicMode> parse_mic_mode(std::string_view word) {
  if (word == "mix") return MicMode::mix;
  if (word == "duck") return MicMode::duck;
  if (word == "replace") return MicMode::replace;
  return std::nullopt;
}

sounds::SoundError invalid_option(std::string text) {
  return sounds::SoundError{.message = std::move(text), .code = "invalid_option", .status = 400};
}

// A path with a NUL would be opened cut short at it, so it names no file.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

http::Response file_not_found() {
  return sound_error_reply(
      sounds::SoundError{.message = "The sound file wasn't found.", .code = "file_not_found", .status = 404});
}

}  // namespace

http::Response handle_sounds_list(ServerState&, http::Exchange&) {
  Json sounds = Json::array();
  auto entries = soundboard::sound_library().entries();
  std::ranges::sort(entries, {}, &std::pair<std::string, soundboard::SoundHandle>::first);
  for (const auto& [id, sound] : entries) sounds.push_back(write_prepared_sound(id, *sound));
  return json_reply(200, Json{{"ok", true},
                              {"outputs", soundboard::sound_mixer().levels()->open_outputs.load()},
                              {"preview", preview_device_json()},
                              {"sounds", std::move(sounds)},
                              {"volume", sound_volume_state_json()},
                              {"playing", write_sound_info()}});
}

http::Response handle_sounds_load(ServerState&, const LoadRequest& request) {
  const std::string_view id = trim_white_space(request.id);
  const std::size_t characters = code_points(id);
  if (characters == 0 || characters > kMaxIdCharacters) {
    return sound_error_reply(
        sounds::SoundError{.message = "Sound ids are 1–200 characters.", .code = "invalid_id", .status = 400});
  }
  if (has_nul(request.path)) return file_not_found();
  auto sound = sounds::decode_sound_file(request.path, request.start_seconds, request.end_seconds);
  if (!sound) return sound_error_reply(sound.error());
  const std::string stored(id);
  Json object = write_prepared_sound(stored, *sound);
  soundboard::sound_library().store(stored, std::make_shared<const sounds::PreparedSound>(std::move(*sound)));
  return json_reply(200, Json{{"ok", true}, {"sound", std::move(object)}});
}

http::Response handle_sounds_waveform(ServerState&, const WaveformRequest& request) {
  if (has_nul(request.path)) return file_not_found();
  auto waveform = sounds::sound_waveform(request.path, sounds::waveform_points(request.points));
  if (!waveform) return sound_error_reply(waveform.error());
  return json_reply(200, Json{{"durationSeconds", finite_or_null(waveform->duration_seconds)},
                              {"ok", true},
                              {"peaks", waveform->peaks}});
}

http::Response handle_sounds_export(ServerState&, const ExportRequest& request) {
  if (!sounds::is_flac_path(request.out_path) || has_nul(request.out_path)) {
    return sound_error_reply(
        sounds::SoundError{.message = "The clip has to be a .flac file.", .code = "invalid_path", .status = 400});
  }
  if (has_nul(request.path)) return file_not_found();
  auto clip = sounds::export_clip(request.path, request.out_path, request.start_seconds, request.end_seconds);
  if (!clip) return sound_error_reply(clip.error());
  return json_reply(200, Json{{"bytes", clip->bytes},
                              {"durationSeconds", finite_or_null(clip->duration_seconds)},
                              {"ok", true},
                              {"path", request.out_path}});
}

http::Response handle_sounds_unload(ServerState&, const UnloadRequest& request) {
  soundboard::sound_mixer().stop_plays_of_sound(request.id);
  const bool removed = soundboard::sound_library().remove(request.id);
  return json_reply(200, Json{{"ok", true}, {"removed", removed}});
}

http::Response handle_sounds_play(ServerState&, const PlayRequest& request) {
  const float gain_db =
      std::clamp(request.gain_db && std::isfinite(*request.gain_db) ? *request.gain_db : 0.0f, -60.0f, 12.0f);
  const auto retrigger = parse_retrigger(request.retrigger.value_or("restart"));
  if (!retrigger) return sound_error_reply(invalid_option("Unknown retrigger '" + *request.retrigger + "'."));
  const auto mic = parse_mic_mode(request.mic.value_or("mix"));
  if (!mic) return sound_error_reply(invalid_option("Unknown mic mode '" + *request.mic + "'."));

  soundboard::SoundHandle sound = soundboard::sound_library().find(request.id);
  if (!sound) {
    return sound_error_reply(
        sounds::SoundError{.message = "Load the sound before playing it.", .code = "not_loaded", .status = 404});
  }
  auto& mixer = soundboard::sound_mixer();
  if (mixer.levels()->open_outputs.load() == 0) {
    return sound_error_reply(
        sounds::SoundError{.message = "Start Live to play sounds.", .code = "not_running", .status = 409});
  }
  mixer.drain_released_sounds();
  const auto outcome = mixer.play(soundboard::PlayRequest{
      .sound_id = request.id,
      .sound = std::move(sound),
      .retrigger = *retrigger,
      .mic_mode = *mic,
      .loop = request.loop.value_or(false),
      .preview = request.preview.value_or(false),
      .gain = std::pow(10.0f, gain_db / 20.0f),
  });
  return json_reply(200, Json{{"ok", true},
                              {"playId", outcome.play_id ? Json(*outcome.play_id) : Json(nullptr)},
                              {"stopped", outcome.stopped}});
}

http::Response handle_sounds_stop(ServerState&, const std::optional<StopRequest>& request) {
  auto& mixer = soundboard::sound_mixer();
  if (request && request->play_id) {
    mixer.stop_play(*request->play_id);
  } else if (request && request->id) {
    mixer.stop_plays_of_sound(*request->id);
  } else {
    mixer.clear();
  }
  return json_reply(200, Json{{"ok", true}, {"playing", write_sound_info()}});
}

http::Response handle_sounds_volume(ServerState&, const VolumeRequest& request) {
  const auto levels = soundboard::sound_mixer().levels();
  const auto stored = [](float value) { return std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, 2.0f); };
  if (request.volume) levels->sound_volume.store(stored(*request.volume), std::memory_order_relaxed);
  if (request.monitor) levels->monitor_volume.store(stored(*request.monitor), std::memory_order_relaxed);
  return json_reply(200, Json{{"ok", true}, {"volume", sound_volume_state_json()}});
}

http::Response handle_sounds_output(ServerState&, const OutputRequest& request) {
  if (is_blank(request.output_device)) {
    take_live_audio_slot();
    return output_reply(false);
  }
  const std::optional<std::string> monitor =
      is_blank(request.monitor_device) ? std::nullopt : request.monitor_device;
  const std::string& output = *request.output_device;

  auto& slot = sounds_output_slot();
  const std::scoped_lock lock(slot.mutex);
  if (!slot.handle) {
    if (request.reopen_only.value_or(false)) return output_reply(false);
    if (soundboard::sound_mixer().levels()->open_outputs.load() > 0) return output_reply(false, true);
  } else if (slot.output_device == output && slot.monitor_device == monitor && !slot.handle->finished()) {
    return output_reply(true);
  }
  slot.handle.reset();
  slot.output_device.reset();
  slot.monitor_device.reset();
  auto host = engine_audio_host();
  if (!host) return output_failed(host.error());
  auto started = start_sounds_output(**host, output,
                                     monitor ? std::optional(SoundsOutputMonitor{*monitor, OutputRole::monitor})
                                             : std::nullopt,
                                     OutputRole::output);
  if (!started) return output_failed(started.error());
  slot.handle = std::move(*started);
  slot.output_device = output;
  slot.monitor_device = monitor;
  return output_reply(true);
}

http::Response handle_sounds_preview(ServerState&, const PreviewRequest& request) {
  const std::string device(request.device ? trim_white_space(*request.device) : std::string_view());
  auto& slot = preview_output_slot();
  const std::scoped_lock lock(slot.mutex);
  if (device.empty()) {
    slot.handle.reset();
    slot.device.reset();
    return output_reply(false);
  }
  if (slot.handle && slot.device == device && !slot.handle->finished()) return output_reply(true);
  slot.handle.reset();
  slot.device.reset();
  auto host = engine_audio_host();
  if (!host) return output_failed(host.error());
  auto started = start_sounds_output(**host, device, std::nullopt, OutputRole::preview);
  if (!started) return output_failed(started.error());
  slot.handle = std::move(*started);
  slot.device = device;
  return output_reply(true);
}

}  // namespace quavora::engine
