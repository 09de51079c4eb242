#include "effects/level_analyzer.hpp"

#include <algorithm>
#include <cmath>

namespace quavora::engine {
namespace {

constexpr std::size_t kWindow = 480;
constexpr float kSmoothing = 0.3f;
constexpr float kFloorMargin = 10.0f;
constexpr float kThresholdMin = -52.0f;
constexpr float kThresholdMax = -30.0f;
constexpr float kPeakMargin = 9.5f;
constexpr float kTargetRms = 0.07943282f;  // -22 dBFS
constexpr float kGainMin = 0.5011872f;     // -6 dB
constexpr float kGainMax = 3.981072f;      // +12 dB
constexpr float kGainDown = 0.11750311f;
constexpr float kGainUp = 0.015266895f;
constexpr float kLimitKnee = 0.94f;
constexpr float kLimitWidth = 0.06f;
constexpr float kLimitCeiling = 0.999f;

void end_window(LevellerState& s) {
  const float rms = static_cast<float>(std::sqrt(s.window_sum / static_cast<double>(kWindow) + 1e-12));
  const float level = 20.0f * std::log10(std::max(rms, 1e-9f));
  const float peak_level = 20.0f * std::log10(std::max(s.window_peak, 1e-9f));

  if (s.has_smoothed) {
    s.smoothed_db += (level - s.smoothed_db) * kSmoothing;
  } else {
    s.smoothed_db = level;
    s.has_smoothed = true;
  }
  s.history[s.history_next] = s.smoothed_db;
  s.history_next = (s.history_next + 1) % LevellerState::kHistoryLength;
  s.history_count = std::min(s.history_count + 1, LevellerState::kHistoryLength);

  const float floor = *std::min_element(s.history.begin(), s.history.begin() + static_cast<std::ptrdiff_t>(s.history_count));
  const float threshold = std::clamp(floor + kFloorMargin, kThresholdMin, kThresholdMax);
  if (level >= threshold || peak_level >= threshold + kPeakMargin) {
    const float target = std::clamp(kTargetRms / std::max(rms, 1e-6f), kGainMin, kGainMax);
    s.gain += (target - s.gain) * (target < s.gain ? kGainDown : kGainUp);
  }

  s.window_sum = 0.0;
  s.window_count = 0;
  s.window_peak = 0.0f;
}

}  // namespace

void level_analyzer(LevellerState& state, std::span<float> samples) {
  for (float& x : samples) {
    const float v = std::isfinite(x) ? x : 0.0f;
    const float a = std::fabs(v);
    state.window_sum += static_cast<double>(v) * static_cast<double>(v);
    state.window_peak = std::max(state.window_peak, a);
    if (++state.window_count == kWindow) end_window(state);

    const float y = v * state.gain;
    const float m = std::fabs(y);
    x = m > kLimitKnee ? std::copysign(std::min(kLimitKnee + kLimitWidth * std::tanh((m - kLimitKnee) / kLimitWidth), kLimitCeiling), y)
                       : y;
  }
}

}  // namespace quavora::engine
