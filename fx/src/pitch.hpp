#pragma once
// Pitch shifting with formant control through the pitch kit.
#include <memory>
#include <optional>

#include "quavora/fx/effects.hpp"

namespace quavora::fx {

struct PitchSettings {
  float semitones = 0.0f;          // -36..36
  float formant_semitones = 0.0f;  // -24..24
  bool keep_formants = true;
  float block_ms = 30.0f;     // 5..200
  float interval_ms = 7.5f;   // 1..50
  std::optional<float> tonality_limit_hz;
  std::optional<float> formant_base_hz;
};
std::unique_ptr<EffectBlock> make_pitch(const PitchSettings& settings);

}  // namespace quavora::fx
