#pragma once
// Automatic leveller of the effects-only path: follows the noise floor in 10 ms windows at 48 kHz
// and glides a gain toward a -22 dBFS RMS target, with a soft limit above 0.94.
#include <array>
#include <cstddef>
#include <span>

namespace quavora::engine {

struct LevellerState {
  static constexpr std::size_t kHistoryLength = 200;

  std::array<float, kHistoryLength> history{};  // ring of the last smoothed window levels (dB)
  std::size_t history_count = 0;
  std::size_t history_next = 0;
  float smoothed_db = 0.0f;
  bool has_smoothed = false;
  double window_sum = 0.0;  // sum of squares of the current window
  std::size_t window_count = 0;
  float window_peak = 0.0f;
  float gain = 1.0f;
};

// Levels 48 kHz mono samples in place; a non-finite sample is taken as 0.
void level_analyzer(LevellerState& state, std::span<float> samples);

}  // namespace quavora::engine
