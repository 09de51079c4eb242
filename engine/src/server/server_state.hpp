#pragma once
// The state every route handler shares.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/live_audio.hpp"
#include "models/model_slot.hpp"
#include "quavora/common/json_out.hpp"
#include "reference/reference_wav.hpp"

namespace quavora::engine {

inline constexpr int kProtocolVersion = 14;

struct LiveAudioSlot {
  std::mutex mutex;  // held by starts, stops and changes across their waits
  std::optional<LiveAudio> live;
};

struct ReferenceCell {
  std::mutex mutex;
  std::optional<ReferenceDetails> details;  // of the last conditioned reference; never cleared
};

struct EffectCell {
  std::mutex mutex;
  std::string id;                         // empty: no effect selected
  std::optional<json_out::Json> preset;   // as received
};

struct ServerState {
  std::string token;                       // empty: requests are not authenticated
  std::shared_ptr<ModelSlot> model_slot;   // null when the engine runs effects only
  LiveAudioSlot live_audio;
  ReferenceCell reference;
  EffectCell effect;
};

}  // namespace quavora::engine
