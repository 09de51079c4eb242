#pragma once
// Helpers shared by the effect blocks: time constants, one-pole smoothing, envelope following,
// noise and conversions. The sample rate is fixed at 48 kHz.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace quavora::fx {

inline constexpr float kSampleRate = 48000.0f;

// Per-sample coefficient of a one-pole smoother with a time constant of `seconds`.
inline float time_constant_coefficient(double seconds) {
  return static_cast<float>(std::exp(-1.0 / (48000.0 * seconds)));
}

inline constexpr float kCoefficient1ms = 0.97938216f;
inline constexpr float kCoefficient2ms = 0.98963737f;
inline constexpr float kCoefficient5ms = 0.99584198f;
inline constexpr float kCoefficient8ms = 0.9973992f;
inline constexpr float kCoefficient15ms = 0.99861205f;
inline constexpr float kCoefficient60ms = 0.99965286f;
inline constexpr float kCoefficient80ms = 0.99973965f;

// One step of `value` toward `target`.
inline float smooth_toward(float value, float target, float coefficient) {
  return target + coefficient * (value - target);
}

inline float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// Follows |x| with the attack coefficient while it rises above the envelope, else the release one.
struct EnvelopeFollower {
  float attack = 0.0f;
  float release = 0.0f;
  float envelope = 0.0f;

  float next(float x) {
    const float level = std::abs(x);
    envelope = level + (level > envelope ? attack : release) * (envelope - level);
    return envelope;
  }
};

// Marsaglia's xorshift32 (13, 17, 5).
class Xorshift32 {
 public:
  explicit Xorshift32(std::uint32_t seed) : state_(seed) {}

  std::uint32_t next_bits() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  // x·2^-32·2 - 1 in floats.
  float next() { return static_cast<float>(next_bits()) * 0x1p-32f * 2.0f - 1.0f; }

  // The next draw mapped to [0, 1).
  float next_uniform() { return next() * 0.5f + 0.5f; }

 private:
  std::uint32_t state_;
};

// Float to unsigned integer conversion that saturates: NaN and values up to 0 give 0, values past
// the range give the maximum, fractions are cut off.
template <std::unsigned_integral T>
T saturating_cast(double value) {
  constexpr double kPastMax = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  if (!(value > 0.0)) return 0;
  if (value >= kPastMax) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

}  // namespace quavora::fx
