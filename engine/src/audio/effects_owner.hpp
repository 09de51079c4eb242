#pragma once
// The effects-only pipeline: microphone, mic level, 48 kHz, leveller, voice gate, effects,
// output and monitor queues, on the thread quavora-ostrel-effects-owner.
#include <expected>
#include <optional>
#include <string>

#include "audio/live_audio.hpp"
#include "quavora/platform/audio.hpp"

namespace quavora::engine {

struct EffectsStartRequest {
  std::string input_device;
  std::string output_device;
  std::optional<std::string> monitor_device;
  std::optional<std::string> test_input;
  std::optional<EffectChain> effect;
  bool takes_over = false;  // from a running pipeline: the outputs wait for their first block (OutputStats)
};

// Builds the status record, spawns the owner and waits up to 10 s for its devices.
std::expected<LiveAudio, std::string> start_effects_owner(audio::AudioHost& host, EffectsStartRequest request);

}  // namespace quavora::engine
