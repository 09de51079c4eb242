#pragma once
// Gain and dynamics blocks: gain, gate, comp, limiter, drive, clip, crush.
#include <memory>

#include "quavora/fx/effects.hpp"

namespace quavora::fx {

std::unique_ptr<EffectBlock> make_gain(float linear_gain);

// Opens above threshold_db, closes 4 dB lower; starts closed and silent.
std::unique_ptr<EffectBlock> make_gate(float threshold_db);

struct CompSettings {
  float threshold_db = -24.0f;
  float ratio = 3.0f;        // below 1 acts as 1
  float attack_ms = 5.0f;    // at least 0.01
  float release_ms = 80.0f;  // at least 0.01
  float makeup_db = 0.0f;
};
std::unique_ptr<EffectBlock> make_comp(const CompSettings& settings);

std::unique_ptr<EffectBlock> make_limiter(float ceiling_db);

std::unique_ptr<EffectBlock> make_drive(float db, float mix);
std::unique_ptr<EffectBlock> make_clip(float db);
std::unique_ptr<EffectBlock> make_crush(float rate_hz, float bits, float mix);

}  // namespace quavora::fx
