#pragma once
// Voice gate of the effects-only path: detects on the dry 48 kHz microphone signal in 10 ms windows,
// against either a fixed level or a threshold that follows the noise floor, and scales the processed
// block (3 ms attack, 300 ms hold, 40 ms release).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "conversion/stream_settings.hpp"

namespace quavora::engine {

struct EffectsVoiceGate {
  // Recent smoothed window levels for the automatic threshold.
  LevelTracker tracker{.upper_db = -42.0f};
  bool fixed = false;
  float fixed_db = std::numeric_limits<float>::quiet_NaN();
  std::uint64_t window_samples = 480;
  double sum_squares = 0.0;
  std::uint64_t window_count = 0;
  std::uint64_t hold_samples = 14'400;
  std::uint64_t hold_remaining = 0;
  float peak = 0.0f;
  float open_amplitude = 0.01f;
  float attack_step = 1.0f / 144.0f;
  float release_step = 1.0f / 1920.0f;
  float gain = 0.0f;
};

// Recomputes open_amplitude (10 dB above the current threshold) and returns it.
float min_level_history(EffectsVoiceGate& gate);

// Detects on `dry` and scales `output` in place, over the shorter of the two.
void apply_voice_gate(EffectsVoiceGate& gate, std::span<const float> dry, std::span<float> output);

// Applies a level-store gate setting: a level in dBFS, or NaN for automatic.
void configure_voice_gate(EffectsVoiceGate& gate, float gate_setting);

// Whether a new gate setting needs a reconfiguration: automatic versus fixed, or another fixed level.
bool gate_setting_changed(float configured, float current);

}  // namespace quavora::engine
