#pragma once
// The constant tables the fixture programs read from their weights, computed in double and
// stored as float. Layouts are row-major as `const` reads them.
#include <cstddef>
#include <vector>

namespace quavora::tools::design {

inline constexpr std::size_t kDctCoefficients = 64;
inline constexpr std::size_t kSpectrumWindow = 640;  // Hann, hop 320, 320 zeros padded each side
inline constexpr std::size_t kSmoothingReach = 3;     // bands on each side
inline constexpr double kTemplateCornerHz = 500.0;
inline constexpr double kLogGainLimit = 1.5;           // natural log of magnitude
inline constexpr double kPowerFloor = 1e-8;
inline constexpr std::size_t kSpeakerDelay = 96;       // centre tap of the speaker FIR
inline constexpr std::size_t kInterpolatorTaps = 49;   // centre 24: a 48 kHz delay of 8 input samples
inline constexpr double kHighBandGain = 0.2;

// Centre of band k in cycles per sample: (k + 0.5) / 256, that is (k + 0.5) · 62.5 Hz.
double band_frequency(std::size_t k);

// [320, 64]: orthonormal DCT-II, column k = basis vector k.
std::vector<float> dct_basis();
// [640, 256]: Hann-windowed cos (columns 0..127) and sin (128..255) at the band centres.
std::vector<float> spectrum_basis();
// [128, 128]: column j averages bands j − 3 .. j + 3 with triangular weights.
std::vector<float> smoothing_matrix();
// [128]: ln power of a speech-like tilt, −ln(1 + (f / 500 Hz)²).
std::vector<float> spectral_template();
// [128, 192]: row k = Hann-windowed cos(2π f_k (n − 96)) / 128; a flat response gives a delay.
std::vector<float> speaker_synthesis();
// [49]: windowed-sinc ×3 interpolator with gain 3.
std::vector<float> interpolator();
// [49]: the interpolator's complement, a high-pass above 8 kHz.
std::vector<float> high_pass();

}  // namespace quavora::tools::design
