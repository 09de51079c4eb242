#include "server/sound_replies.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <string>

#include "audio/sounds_output.hpp"
#include "quavora/soundboard/mixer.hpp"
#include "server/responses.hpp"

namespace quavora::engine {
using json_out::Json;

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

http::Response sound_error_reply(const sounds::SoundError& error) {
  return json_reply(error.status, Json{{"code", error.code}, {"detail", error.message}});
}

Json write_prepared_sound(std::string_view id, const sounds::PreparedSound& sound) {
  return Json{{"clippedRatio", finite_or_null(sound.clipped_ratio)},
              {"durationSeconds", finite_or_null(static_cast<double>(sound.samples.size()) / sounds::kSoundRate)},
              {"gainDb", finite_or_null(sound.gain)},
              {"id", std::string(id)},
              {"loudnessLufs", finite_or_null(sound.loudness)},
              {"truncated", sound.truncated}};
}

Json write_sound_info() {
  constexpr std::array<const char*, 3> kMicNames{"mix", "duck", "replace"};
  const auto now = std::chrono::steady_clock::now();
  auto& mixer = soundboard::sound_mixer();
  mixer.drain_released_sounds();
  Json plays = Json::array();
  for (const auto& record : mixer.current_plays()) {
    const auto elapsed =
        record.start > now ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now - record.start).count();
    plays.push_back(Json{{"elapsedMs", static_cast<std::uint64_t>(elapsed)},
                         {"id", record.sound_id},
                         {"loop", record.loop},
                         {"mic", kMicNames[static_cast<std::size_t>(record.mic_mode)]},
                         {"playId", record.play_id}});
  }
  return plays;
}

Json sound_volume_state_json() {
  const auto& levels = *soundboard::sound_mixer().levels();
  return Json{{"mic", finite_or_null(levels.sound_volume.load(std::memory_order_relaxed))},
              {"monitor", finite_or_null(levels.monitor_volume.load(std::memory_order_relaxed))}};
}

Json preview_device_json() {
  auto& slot = preview_output_slot();
  const std::scoped_lock lock(slot.mutex);
  return slot.handle && slot.device ? Json(*slot.device) : Json(nullptr);
}

}  // namespace quavora::engine
