#pragma once
// What each fixture function should compute, written out again from the formulas of
// tools/fixture_models/README.md, in double precision and without the models' weight tables.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "quavora/tools/fixture_models.hpp"

namespace quavora::tools::oracle {

inline constexpr double kPi = std::numbers::pi;

// The 1,024 encoder values of one 320-sample frame.
inline std::vector<double> encoder_frame(std::span<const float> frame) {
  std::vector<double> v(1024, 0.0);
  for (std::size_t n = 0; n < 320; ++n) {
    double x = frame[n];
    v[n] = x;
    v[320 + n] = std::abs(x);
    v[640 + n] = x * x;
  }
  for (std::size_t k = 0; k < 64; ++k) {
    double sum = 0;
    for (std::size_t n = 0; n < 320; ++n) sum += frame[n] * std::cos(kPi * (n + 0.5) * k / 320.0);
    v[960 + k] = sum * std::sqrt((k == 0 ? 1.0 : 2.0) / 320.0);
  }
  return v;
}

// Encoder values of frames first .. first + count - 1 of a window, frame after frame.
inline std::vector<double> encoder_frames(std::span<const float> window, std::size_t first, std::size_t count) {
  std::vector<double> out;
  for (std::size_t f = first; f < first + count; ++f) {
    auto v = encoder_frame(window.subspan(f * 320, 320));
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// The tail of one level: the decoded span rebuilt from mid (raw values) and the window, the
// speaker FIR over it, the last out_len samples, plus the echo from the span's start.
inline std::vector<double> tail(const TailLevel& level, std::span<const float> window, std::span<const float> mid,
                                std::span<const float> taps, double echo_gain) {
  const std::size_t span = level.kdec * 320;
  std::vector<double> decoded(span);
  for (std::size_t j = 0; j < span; ++j) {
    std::size_t frame = 120 - level.kdec + j / 320;
    decoded[j] = frame < 120 - level.rec ? mid[(frame - 9) * 1024 + j % 320] : window[frame * 320 + j % 320];
  }
  std::vector<double> out(level.out_len);
  for (std::size_t i = 0; i < level.out_len; ++i) {
    std::size_t at = span - level.out_len + i;
    double sum = 0;
    for (std::size_t k = 0; k < taps.size() && k <= at; ++k) sum += taps[k] * decoded[at - k];
    out[i] = sum + echo_gain * decoded[i];
  }
  return out;
}

// ln power in 128 bands at (k + 0.5) · 62.5 Hz, periodic Hann of 640, hop 320, 320 zeros padded
// before and after; laid out band by band ([128][301]).
inline std::vector<double> log_spectrum(std::span<const float> reference) {
  std::vector<double> out(128 * 301);
  std::vector<double> c(640 * 128), s(640 * 128);
  for (std::size_t n = 0; n < 640; ++n)
    for (std::size_t k = 0; k < 128; ++k) {
      double w = 0.5 - 0.5 * std::cos(2 * kPi * n / 640.0);
      double phase = 2 * kPi * (k + 0.5) / 256.0 * n;
      c[n * 128 + k] = w * std::cos(phase);
      s[n * 128 + k] = w * std::sin(phase);
    }
  for (std::size_t t = 0; t < 301; ++t) {
    std::vector<double> re(128, 0.0), im(128, 0.0);
    for (std::size_t n = 0; n < 640; ++n) {
      std::ptrdiff_t at = static_cast<std::ptrdiff_t>(t * 320 + n) - 320;
      if (at < 0 || at >= static_cast<std::ptrdiff_t>(reference.size())) continue;
      double x = reference[static_cast<std::size_t>(at)];
      for (std::size_t k = 0; k < 128; ++k) {
        re[k] += x * c[n * 128 + k];
        im[k] += x * s[n * 128 + k];
      }
    }
    for (std::size_t k = 0; k < 128; ++k) out[k * 301 + t] = std::log(re[k] * re[k] + im[k] * im[k] + 1e-8);
  }
  return out;
}

// The speaker FIR from a log spectrum laid out as log_spectrum() gives it.
inline std::vector<double> speaker_fir(std::span<const double> spectrum, double strength) {
  std::vector<double> mean(128, 0.0), relative(128);
  for (std::size_t k = 0; k < 128; ++k) {
    for (std::size_t t = 0; t < 301; ++t) mean[k] += spectrum[k * 301 + t];
    mean[k] /= 301;
  }
  double level = 0;
  for (std::size_t k = 0; k < 128; ++k) {
    // Triangular smoothing over ±3 bands, renormalised at the edges.
    double sum = 0, weights = 0;
    for (int d = -3; d <= 3; ++d) {
      int b = static_cast<int>(k) + d;
      if (b < 0 || b >= 128) continue;
      sum += (4 - std::abs(d)) * mean[static_cast<std::size_t>(b)];
      weights += 4 - std::abs(d);
    }
    double hz = (k + 0.5) * 62.5;
    relative[k] = sum / weights + std::log(1 + (hz / 500) * (hz / 500));
    level += relative[k] / 128;
  }
  std::vector<double> gain(128);
  double power = 0;
  for (std::size_t k = 0; k < 128; ++k) {
    gain[k] = std::exp(std::clamp((relative[k] - level) * strength / 2, -1.5, 1.5));
    power += gain[k] * gain[k] / 128;
  }
  std::vector<double> taps(192, 0.0);
  for (std::size_t n = 0; n < 192; ++n) {
    double m = static_cast<double>(n) - 96;
    double w = 0.5 + 0.5 * std::cos(kPi * m / 96);
    for (std::size_t k = 0; k < 128; ++k)
      taps[n] += gain[k] / std::sqrt(power) * w * std::cos(2 * kPi * (k + 0.5) / 256.0 * m) / 128;
  }
  return taps;
}

// The ×3 interpolator: Hann-weighted sinc around tap 24, each phase scaled to sum to 1.
inline std::vector<double> interpolator() {
  std::vector<double> h(49);
  for (std::size_t n = 0; n < 49; ++n) {
    double m = static_cast<double>(n) - 24;
    double x = m / 3;
    h[n] = (m == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x)) * (0.5 + 0.5 * std::cos(kPi * m / 25));
  }
  for (std::size_t p = 0; p < 3; ++p) {
    double sum = 0;
    for (std::size_t n = p; n < 49; n += 3) sum += h[n];
    for (std::size_t n = p; n < 49; n += 3) h[n] /= sum;
  }
  return h;
}

// LavaSR over any 16 kHz signal starting from silence: interpolation plus 0.2 × the rectified
// signal through δ[n − 24] − h[n] / 3.
inline std::vector<double> upsample(std::span<const float> input) {
  const auto h = interpolator();
  const std::size_t n = input.size() * 3;
  std::vector<double> stuffed(n, 0.0), base(n, 0.0), out(n);
  for (std::size_t i = 0; i < input.size(); ++i) stuffed[3 * i] = input[i];
  for (std::size_t q = 0; q < n; ++q)
    for (std::size_t k = 0; k < 49 && k <= q; ++k) base[q] += h[k] * stuffed[q - k];
  for (std::size_t q = 0; q < n; ++q) {
    double high = 0;
    for (std::size_t k = 0; k < 49 && k <= q; ++k) high += ((k == 24 ? 1.0 : 0.0) - h[k] / 3) * std::abs(base[q - k]);
    out[q] = base[q] + 0.2 * high;
  }
  return out;
}

// The converter's output stream: speaker FIR plus the echo 3,840 samples back.
inline std::vector<double> conversion(std::span<const float> input, std::span<const float> taps, double echo_gain) {
  std::vector<double> out(input.size());
  for (std::size_t p = 0; p < input.size(); ++p) {
    double sum = p >= 3840 ? echo_gain * input[p - 3840] : 0.0;
    for (std::size_t k = 0; k < taps.size() && k <= p; ++k) sum += taps[k] * input[p - k];
    out[p] = sum;
  }
  return out;
}

}  // namespace quavora::tools::oracle
