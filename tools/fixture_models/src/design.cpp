#include "design.hpp"

#include <cmath>
#include <numbers>

namespace quavora::tools::design {
namespace {

constexpr double kPi = std::numbers::pi;

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

}  // namespace

double band_frequency(std::size_t k) { return (static_cast<double>(k) + 0.5) / 256.0; }

std::vector<float> dct_basis() {
  constexpr std::size_t n = 320;
  std::vector<float> basis(n * kDctCoefficients);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < kDctCoefficients; ++k) {
      double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / n);
      basis[i * kDctCoefficients + k] =
          static_cast<float>(scale * std::cos(kPi * (static_cast<double>(i) + 0.5) * static_cast<double>(k) / n));
    }
  return basis;
}

std::vector<float> spectrum_basis() {
  constexpr std::size_t bands = 128;
  std::vector<float> basis(kSpectrumWindow * 2 * bands);
  for (std::size_t i = 0; i < kSpectrumWindow; ++i) {
    double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / kSpectrumWindow);
    for (std::size_t k = 0; k < bands; ++k) {
      double phase = 2 * kPi * band_frequency(k) * static_cast<double>(i);
      basis[i * 2 * bands + k] = static_cast<float>(w * std::cos(phase));
      basis[i * 2 * bands + bands + k] = static_cast<float>(w * std::sin(phase));
    }
  }
  return basis;
}

std::vector<float> smoothing_matrix() {
  constexpr std::size_t bands = 128;
  std::vector<float> m(bands * bands, 0.0f);
  for (std::size_t j = 0; j < bands; ++j) {
    double total = 0;
    for (std::size_t i = 0; i < bands; ++i) {
      std::size_t d = i > j ? i - j : j - i;
      if (d <= kSmoothingReach) total += static_cast<double>(kSmoothingReach + 1 - d);
    }
    for (std::size_t i = 0; i < bands; ++i) {
      std::size_t d = i > j ? i - j : j - i;
      if (d <= kSmoothingReach) m[i * bands + j] = static_cast<float>(static_cast<double>(kSmoothingReach + 1 - d) / total);
    }
  }
  return m;
}

std::vector<float> spectral_template() {
  std::vector<float> t(128);
  for (std::size_t k = 0; k < t.size(); ++k) {
    double ratio = band_frequency(k) * 16'000.0 / kTemplateCornerHz;
    t[k] = static_cast<float>(-std::log(1.0 + ratio * ratio));
  }
  return t;
}

std::vector<float> speaker_synthesis() {
  constexpr std::size_t bands = 128, taps = 192;
  std::vector<float> m(bands * taps);
  for (std::size_t k = 0; k < bands; ++k)
    for (std::size_t n = 0; n < taps; ++n) {
      double offset = static_cast<double>(n) - static_cast<double>(kSpeakerDelay);
      double w = 0.5 + 0.5 * std::cos(kPi * offset / static_cast<double>(kSpeakerDelay));
      m[k * taps + n] = static_cast<float>(w * std::cos(2 * kPi * band_frequency(k) * offset) / bands);
    }
  return m;
}

std::vector<float> interpolator() {
  constexpr double centre = (kInterpolatorTaps - 1) / 2.0;
  std::vector<double> h(kInterpolatorTaps);
  for (std::size_t n = 0; n < h.size(); ++n) {
    double offset = static_cast<double>(n) - centre;
    h[n] = sinc(offset / 3.0) * (0.5 + 0.5 * std::cos(kPi * offset / (centre + 1.0)));
  }
  // Every phase passes DC with gain 1 (phase 0 is the centre tap alone).
  for (std::size_t phase = 0; phase < 3; ++phase) {
    double sum = 0;
    for (std::size_t n = phase; n < h.size(); n += 3) sum += h[n];
    for (std::size_t n = phase; n < h.size(); n += 3) h[n] /= sum;
  }
  return {h.begin(), h.end()};
}

std::vector<float> high_pass() {
  auto h = interpolator();
  std::vector<float> hp(h.size());
  for (std::size_t n = 0; n < h.size(); ++n)
    hp[n] = (n == (kInterpolatorTaps - 1) / 2 ? 1.0f : 0.0f) - static_cast<float>(static_cast<double>(h[n]) / 3.0);
  return hp;
}

}  // namespace quavora::tools::design
