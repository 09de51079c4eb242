#pragma once
// Delay-line blocks: comb, echo, delay, and the modulated delay behind chorus, flanger and vibrato.
#include <cstdint>
#include <memory>

#include "modulation.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx {

// Samples at 48 kHz in a time of `ms` milliseconds.
inline double ms_to_samples(double ms) { return ms * 0.001 * 48000.0; }

std::unique_ptr<EffectBlock> make_comb(float ms, float feedback, float mix);
std::unique_ptr<EffectBlock> make_echo(float ms, float feedback, float lpf_hz, float mix);
// Delays by round(ms) samples and reports that as its latency.
std::unique_ptr<EffectBlock> make_delay(float ms);

struct ModulatedDelaySettings {
  std::uint64_t voices = 3;  // 0 counts as 1, at most 4
  float delay_ms = 18.0f;    // clamped to 0..50
  float depth_ms = 4.0f;     // clamped to 0..20
  float rate_hz = 0.8f;      // per voice, clamped to 0.001..40
  float feedback = 0.0f;     // clamped to -0.95..0.95
  float mix = 0.5f;          // clamped to 0..1
  LfoShape shape = LfoShape::sine;
};
std::unique_ptr<EffectBlock> make_modulated_delay(const ModulatedDelaySettings& settings);

// One fully wet tap whose depth gives a pitch swing of `cents` (0..300) at `rate_hz` (0.05..20).
ModulatedDelaySettings vibrato_settings(float rate_hz, float cents, LfoShape shape);

}  // namespace quavora::fx
