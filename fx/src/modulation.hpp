#pragma once
// Modulation blocks: ring_mod, tremolo, growl, wah, phaser.
#include <cstdint>
#include <memory>

#include "quavora/fx/effects.hpp"

namespace quavora::fx {

// LFO shapes of the modulated blocks, in the order of the `shape` words.
enum class LfoShape : std::uint8_t { sine = 0, triangle = 1, random = 2 };

std::unique_ptr<EffectBlock> make_ring_mod(float carrier_hz, float mix);
std::unique_ptr<EffectBlock> make_tremolo(float rate_hz, float depth);
// Amplitude modulation by xorshift noise low-passed twice at band_hz.
std::unique_ptr<EffectBlock> make_growl(float band_hz, float depth);

struct WahSettings {
  bool lfo = false;  // false: the envelope drives the filter
  float attack_ms = 10.0f;
  float release_ms = 120.0f;
  float open_db = -18.0f;
  float range_db = 24.0f;
  LfoShape shape = LfoShape::sine;
  float rate_hz = 1.5f;   // clamped to 0.001..40
  float min_hz = 350.0f;  // clamped to 20..18000
  float max_hz = 2200.0f; // clamped to min_hz..20000
  float q = 4.0f;         // clamped to 0.3..20
  bool lowpass = false;   // false: the band-pass output
  float mix = 1.0f;       // clamped to 0..1
};
std::unique_ptr<EffectBlock> make_wah(const WahSettings& settings);

struct PhaserSettings {
  std::uint64_t stages = 6;  // below 3 counts as 2, at most 12, odd counts rounded up
  float min_hz = 300.0f;
  float max_hz = 2500.0f;
  float rate_hz = 0.4f;
  float feedback = 0.5f;
  float mix = 1.0f;
};
std::unique_ptr<EffectBlock> make_phaser(const PhaserSettings& settings);

}  // namespace quavora::fx
