#pragma once
// Texture blocks that add generated sound to the voice: noise bed, breath, crackle and drop-outs.
#include <memory>
#include <optional>

#include "quavora/fx/effects.hpp"

namespace quavora::fx {

struct NoiseBedSettings {
  float db = -40.0f;
  float hpf_hz = 300.0f;
  float lpf_hz = 4000.0f;
  std::optional<float> follow_gate_db;  // unset: the bed runs all the time
  std::optional<float> squelch_db;      // unset: no tail when the gate closes
};
std::unique_ptr<EffectBlock> make_noise_bed(const NoiseBedSettings& settings);

std::unique_ptr<EffectBlock> make_breath(float level);

struct CrackleSettings {
  float rate_hz = 40.0f;  // bursts per second, 0..2000
  float db = -24.0f;      // -80..0
  float follow = 1.0f;    // 0..1
  float hpf_hz = 1000.0f;
  float lpf_hz = 9000.0f;
};
std::unique_ptr<EffectBlock> make_crackle(const CrackleSettings& settings);

struct DropoutSettings {
  float rate_hz = 0.5f;   // 0..20
  float min_ms = 40.0f;   // 5..2000
  float max_ms = 200.0f;  // 5..2000
  float depth = 1.0f;     // 0..1
  bool repeat = false;
};
std::unique_ptr<EffectBlock> make_dropout(const DropoutSettings& settings);

}  // namespace quavora::fx
