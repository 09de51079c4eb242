#pragma once
// Second-order filter sections and the cascade design (cookbook formulas, Butterworth cascades
// for lowpass and highpass of order 4, 6 and 8).
#include <cstdint>
#include <vector>

namespace quavora::fx {

enum class FilterKind : std::uint8_t {
  lowpass = 0,
  highpass = 1,
  bandpass = 2,
  peak = 3,
  low_shelf = 4,
  high_shelf = 5
};

// Coefficients divided by a0; transposed direct form II.
struct BiquadSection {
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
  float s1 = 0.0f;
  float s2 = 0.0f;

  float process(float x) {
    const float y = b0 * x + s1;
    s1 = s2 + b1 * x - a1 * y;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

// Lowpass and highpass of order 4, 6 or 8 give the Butterworth sections (q is ignored); every
// other order and kind gives one section with q. The frequency is clamped to 10..23520 Hz.
std::vector<BiquadSection> design_biquad_cascade(FilterKind kind, unsigned order, float frequency_hz, float q,
                                                 float gain_db);

}  // namespace quavora::fx
