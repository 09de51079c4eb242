#pragma once
// The process-wide level store: microphone gain, voice gate, output and monitor gains.
// Only the levels route writes it; audio code reads each member whole, without a lock.
#include <atomic>
#include <span>

namespace quavora::engine {

struct LevelStore {
  std::atomic<float> mic{1.0f};      // linear gain, 0..2
  std::atomic<float> gate;           // dBFS -70..-20, or NaN for automatic
  std::atomic<float> output{1.0f};   // linear gain, 0..2
  std::atomic<float> monitor{1.0f};  // linear gain, 0..2
  LevelStore();
};

LevelStore& level_store();

// y = gain * x, softly limited above 0.9; nothing when the gain is exactly 1.
void apply_gain_soft_clip(std::span<float> samples, float gain);

}  // namespace quavora::engine
