#pragma once
// Overlap-add blocks built on short-time Fourier frames: robotize and dereverb.
#include <cstddef>
#include <memory>

#include "quavora/fx/effects.hpp"

namespace quavora::fx {

// fft_size: a power of two 256..4096; pitch_hz: 30..1000.
std::unique_ptr<EffectBlock> make_robotize(float pitch_hz, std::size_t fft_size);

struct DereverbSettings {
  float t60_s = 0.5f;       // 0.05..5
  float delay_ms = 50.0f;   // 5..500
  float floor_db = -10.0f;
  float strength = 1.0f;
};
std::unique_ptr<EffectBlock> make_dereverb(const DereverbSettings& settings);

}  // namespace quavora::fx
