#include "effects/voice_gate.hpp"

#include <algorithm>
#include <cmath>

namespace quavora::engine {
namespace {

constexpr float kAutomaticLower = -50.0f;
constexpr float kFloorMargin = 10.0f;
constexpr float kPeakMargin = 10.0f;

}  // namespace

float min_level_history(EffectsVoiceGate& gate) {
  float level;
  if (gate.fixed) {
    level = gate.fixed_db;
  } else {
    level = input_level_threshold(gate.tracker, kAutomaticLower);
  }
  gate.open_amplitude = std::pow(10.0f, (level + kFloorMargin) / 20.0f);
  return gate.open_amplitude;
}

void apply_voice_gate(EffectsVoiceGate& gate, std::span<const float> dry, std::span<float> output) {
  const std::size_t n = std::min(dry.size(), output.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float d = dry[i];
    const float a = std::isfinite(d) ? std::fabs(d) : 0.0f;
    gate.sum_squares += static_cast<double>(a) * static_cast<double>(a);
    gate.peak = std::max(gate.peak, a);
    ++gate.window_count;

    if (a >= gate.open_amplitude) gate.hold_remaining = gate.hold_samples;

    if (gate.window_count >= gate.window_samples) {
      const double rms = std::sqrt(gate.sum_squares / static_cast<double>(gate.window_count));
      const float rms_db = 20.0f * std::log10(std::max(static_cast<float>(rms), 1e-8f));
      const float peak_db = 20.0f * std::log10(std::max(gate.peak, 1e-8f));
      const float automatic = track_input_level(gate.tracker, rms_db, kAutomaticLower);
      const float threshold = gate.fixed ? gate.fixed_db : automatic;
      if (rms_db >= threshold || peak_db >= threshold + kPeakMargin) gate.hold_remaining = gate.hold_samples;
      min_level_history(gate);
      gate.sum_squares = 0.0;
      gate.window_count = 0;
      gate.peak = 0.0f;
    }

    if (gate.hold_remaining > 0) {
      --gate.hold_remaining;
      gate.gain = std::min(gate.gain + gate.attack_step, 1.0f);
    } else {
      gate.gain = std::max(gate.gain - gate.release_step, 0.0f);
    }
    output[i] *= gate.gain;
  }
}

void configure_voice_gate(EffectsVoiceGate& gate, float gate_setting) {
  gate.fixed = !std::isnan(gate_setting);
  gate.fixed_db = gate_setting;
  min_level_history(gate);
}

bool gate_setting_changed(float configured, float current) {
  const bool was_automatic = std::isnan(configured);
  const bool is_automatic = std::isnan(current);
  if (was_automatic || is_automatic) return was_automatic != is_automatic;
  return configured != current;
}

}  // namespace quavora::engine
