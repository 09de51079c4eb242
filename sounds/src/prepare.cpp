#include "quavora/sounds/prepare.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "saturate.hpp"

namespace quavora::sounds {

std::string_view SoundDecodeError::code() const {
  switch (kind) {
    case Kind::too_large: return "too_large";
    case Kind::unsupported: return "unsupported";
    case Kind::corrupt: return "corrupt";
    case Kind::silent: return "silent";
  }
  return "corrupt";
}

std::string SoundDecodeError::message() const {
  switch (kind) {
    case Kind::too_large: return "The file is larger than 20 MB.";
    case Kind::unsupported: return "The file is not MP3, M4A, OGG, FLAC or WAV audio.";
    case Kind::corrupt: return "The file could not be decoded: " + text;
    case Kind::silent: return "The file is silent.";
  }
  return {};
}

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
constexpr std::size_t kLeadIn = 96;    // 2 ms
constexpr std::size_t kTail = 1'440;   // 30 ms
constexpr std::size_t kLoudnessWindow = 144'000;  // 3 s
constexpr std::size_t kLoudnessStep = 4'800;      // 100 ms

SoundDecodeError silent() { return {SoundDecodeError::Kind::silent, {}}; }

float peak_of(std::span<const float> x) {
  float p = 0;
  for (float v : x) p = std::max(p, std::fabs(v));
  return p;
}

double clipped_ratio(std::span<const float> window) {
  if (window.empty()) return 0;
  std::size_t counted = 0;
  std::size_t run = 0;
  for (float v : window) {
    if (std::fabs(v) >= 0.985f) {
      ++run;
      continue;
    }
    if (run >= 3) counted += run;
    run = 0;
  }
  if (run >= 3) counted += run;
  return static_cast<double>(counted) / static_cast<double>(window.size());
}

std::expected<std::vector<float>, SoundDecodeError> to_48k(std::span<const float> window, std::uint32_t rate) {
  if (rate == kSoundRate) return std::vector<float>(window.begin(), window.end());
  if (rate == 0) return std::unexpected(SoundDecodeError{SoundDecodeError::Kind::corrupt, "no sample rate"});
  const std::uint64_t expected = static_cast<std::uint64_t>(window.size()) * kSoundRate / rate;
  std::vector<float> out(expected);
  if (window.empty() || expected == 0) return out;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  std::unique_ptr<soxr, decltype(&soxr_delete)> resampler(
      soxr_create(rate, kSoundRate, 1, &error, &io, &quality, nullptr), &soxr_delete);
  if (error) return std::unexpected(SoundDecodeError{SoundDecodeError::Kind::corrupt, error});
  // soxr aligns its output (its delay is removed) and releases the tail when flushed with no input. Input
  // goes in small chunks: one large call makes it grow its queues piece by piece.
  constexpr std::size_t kChunk = 1024;
  std::size_t filled = 0;
  std::size_t fed = 0;
  while (filled < out.size()) {
    const bool flushing = fed == window.size();
    const std::size_t chunk = std::min(kChunk, window.size() - fed);
    std::size_t used = 0;
    std::size_t made = 0;
    error = soxr_process(resampler.get(), flushing ? nullptr : window.data() + fed, chunk, &used,
                         out.data() + filled, out.size() - filled, &made);
    if (error) return std::unexpected(SoundDecodeError{SoundDecodeError::Kind::corrupt, error});
    fed += used;
    filled += made;
    if (flushing && made == 0) break;
  }
  out.resize(filled);
  return out;
}

// Highest short-term (3 s, 100 ms steps) K-weighted loudness; no gating.
double short_term_loudness(std::span<const float> x, std::size_t window) {
  struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double step(double in) {  // transposed direct form II
      const double out = b0 * in + z1;
      z1 = b1 * in - a1 * out + z2;
      z2 = b2 * in - a2 * out;
      return out;
    }
  };
  Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
  Biquad highpass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  // Window j covers [j·step, window + j·step); the last one ends at the end. Only the running sum at those
  // bounds is kept.
  const std::size_t a = x.size();
  const std::size_t last_start = a - window;
  std::vector<double> at_start(last_start / kLoudnessStep + 2, 0.0);
  std::vector<double> at_end(at_start.size(), 0.0);
  double sum = 0;
  double sum_last_start = 0;
  for (std::size_t i = 0; i <= a; ++i) {
    if (i % kLoudnessStep == 0 && i / kLoudnessStep < at_start.size()) at_start[i / kLoudnessStep] = sum;
    if (i >= window && (i - window) % kLoudnessStep == 0 && (i - window) / kLoudnessStep < at_end.size())
      at_end[(i - window) / kLoudnessStep] = sum;
    if (i == last_start) sum_last_start = sum;
    if (i == a) break;
    const double y = highpass.step(shelf.step(x[i]));
    sum += y * y;
  }
  double best = 0;
  std::size_t j = 0;
  for (std::size_t end = window; end < a; end += kLoudnessStep, ++j)
    best = std::max(best, (at_end[j] - at_start[j]) / double(window));
  best = std::max(best, (sum - sum_last_start) / double(window));
  return best > 0 ? 10.0 * std::log10(best) - 0.691 : kMinusInf;
}

// Sample peak and windowed-sinc interpolation at quarter-sample offsets (24 taps), block by block with
// the tap loop outside so that the sums vectorise (each sum still adds its taps in order).
double true_peak(std::span<const float> x) {
  constexpr int kTaps = 24;
  constexpr int kBefore = 11;
  constexpr std::size_t kBlock = 2048;
  double taps[3][kTaps];
  for (int q = 0; q < 3; ++q) {
    const double f = 0.25 * (q + 1);
    for (int k = 0; k < kTaps; ++k) {
      const double t = k - kBefore - f;
      const double pt = std::numbers::pi * t;
      taps[q][k] = std::sin(pt) / pt * (0.5 + 0.5 * std::cos(pt / 12.0));  // t is never 0
    }
  }
  const std::size_t n = x.size();
  std::vector<double> padded(kBlock + kTaps);  // x[start - 11 ..], zeros outside the sound
  double peak = 0;
  for (float v : x) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  std::vector<double> acc(3 * kBlock);
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t count = std::min(kBlock, n - start);
    std::fill(acc.begin(), acc.end(), 0.0);
    for (std::size_t p = 0; p < count + kTaps - 1; ++p) {
      const std::size_t j = start + p;  // x[j - 11]
      padded[p] = (j >= kBefore && j - kBefore < n) ? x[j - kBefore] : 0.0;
    }
    for (int q = 0; q < 3; ++q) {
      double* sum = acc.data() + q * kBlock;
      for (int k = 0; k < kTaps; ++k) {
        const double tap = taps[q][k];
        const double* in = padded.data() + k;  // x[start + i - 11 + k]
        for (std::size_t i = 0; i < count; ++i) sum[i] += in[i] * tap;
      }
    }
    for (int q = 0; q < 3; ++q)
      for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(acc[q * kBlock + i]));
  }
  return peak > 0 ? 20.0 * std::log10(peak) : kMinusInf;
}

}  // namespace

std::expected<PreparedSound, SoundDecodeError> prepare_sound(std::span<const float> samples, std::uint32_t rate,
                                                             const PrepareOptions& options) {
  const std::uint64_t n = samples.size();
  const double r = rate < 2 ? 1.0 : static_cast<double>(rate);
  const std::uint64_t first = floor_to_index(non_negative(options.start_seconds) * r, n);
  const std::uint64_t last = options.end_seconds ? floor_to_index(non_negative(*options.end_seconds) * r, n) : n;
  const auto window = first < last ? samples.subspan(first, last - first) : std::span<const float>{};

  PreparedSound sound;
  sound.clipped_ratio = clipped_ratio(window);

  auto converted = to_48k(window, rate);
  if (!converted) return std::unexpected(converted.error());
  std::vector<float> x = std::move(*converted);

  if (options.trim_silence) {
    const double p = peak_of(x);
    if (p == 0) return std::unexpected(silent());
    const auto loud = [&](double threshold) { return [=](float v) { return std::fabs(v) >= threshold; }; };
    const auto k = static_cast<std::size_t>(std::find_if(x.begin(), x.end(), loud(0.01 * p)) - x.begin());
    const auto tail = std::find_if(x.rbegin(), x.rend(), loud(0.0031622776 * p));
    const auto e = static_cast<std::size_t>(x.rend() - tail);  // one past the last loud sample
    const std::size_t begin = k > kLeadIn ? k - kLeadIn : 0;
    const std::size_t stop = std::min(x.size(), e + kTail);
    if (begin >= stop) return std::unexpected(silent());
    x.erase(x.begin() + static_cast<std::ptrdiff_t>(stop), x.end());
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(begin));
  }
  if (x.empty() || peak_of(x) < 0.00031622776f) return std::unexpected(silent());

  const std::size_t length = x.size();
  const std::size_t a = std::min(length, kMaxSoundSamples);
  const std::span<float> analysed(x.data(), a);
  sound.measured_loudness = short_term_loudness(analysed, std::min(length, kLoudnessWindow));
  sound.true_peak = true_peak(analysed);

  if (options.normalize) {
    sound.gain = std::min({-16.0 - sound.measured_loudness, 20.0, -1.0 - sound.true_peak});
    const auto factor = static_cast<float>(std::pow(10.0, sound.gain / 20.0));
    for (float& v : analysed) v *= factor;
  }

  const std::size_t half = a / 2;
  const std::size_t fade_in = std::min<std::size_t>(half, 96);
  const std::size_t fade_out = std::min<std::size_t>(half, 240);
  for (std::size_t j = 0; j < fade_in; ++j) analysed[j] *= static_cast<float>(j) / static_cast<float>(fade_in);
  for (std::size_t j = 0; j < fade_out; ++j) analysed[a - 1 - j] *= static_cast<float>(j) / static_cast<float>(fade_out);

  sound.truncated = length > kMaxSoundSamples;
  x.resize(a);
  sound.samples = std::move(x);
  sound.loudness = sound.measured_loudness + sound.gain;
  sound.duration = static_cast<double>(a) / kSoundRate;
  return sound;
}

}  // namespace quavora::sounds
