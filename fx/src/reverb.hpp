#pragma once
// Reverb block: high-pass, pre-delay, a 32-line feedback delay network, low-pass, dry/wet mix.
#include <memory>

#include "quavora/fx/effects.hpp"

namespace quavora::fx {

struct ReverbSettings {
  float room_m = 20.0f;
  float time_s = 2.0f;  // seconds to -60 dB
  float damping = 0.5f;
  float predelay_ms = 20.0f;
  float hpf_hz = 150.0f;
  float lpf_hz = 9000.0f;
  float wet = 0.3f;
  float dry = 1.0f;
};
std::unique_ptr<EffectBlock> make_reverb(const ReverbSettings& settings);

}  // namespace quavora::fx
