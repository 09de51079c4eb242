#include "dsp/crossfade.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <utility>

namespace quavora::engine {

namespace {

constexpr std::size_t kMinOverlap = 16;
constexpr double kSilentRms = 1e-4;
constexpr double kMinCorrelation = 0.15;
constexpr double kMinGain = 0.8;
constexpr double kMaxGain = 1.25;

double rms(std::span<const float> x) {
  if (x.empty()) {
    return 0.0;
  }
  double sum = 0.0;
  for (const float v : x) {
    sum += static_cast<double>(v) * static_cast<double>(v);
  }
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// Pearson correlation; -1 when either part is empty or has no variance.
double pearson(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) {
    return -1.0;
  }
  double mean_a = 0.0;
  double mean_b = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    mean_a += a[i];
    mean_b += b[i];
  }
  mean_a /= static_cast<double>(n);
  mean_b /= static_cast<double>(n);
  double cov = 0.0;
  double var_a = 0.0;
  double var_b = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double da = a[i] - mean_a;
    const double db = b[i] - mean_b;
    cov += da * db;
    var_a += da * da;
    var_b += db * db;
  }
  const double denominator = std::sqrt(var_a) * std::sqrt(var_b);
  return denominator <= 1e-8 ? -1.0 : cov / denominator;
}

std::int64_t max_shift_samples(std::size_t n, std::uint64_t sample_rate, float max_shift_ms) {
  const double wanted =
      std::round(static_cast<double>(max_shift_ms) * static_cast<double>(sample_rate) / 1000.0);
  const std::int64_t limit = static_cast<std::int64_t>(
      std::min<std::size_t>(n / 4, std::numeric_limits<std::int32_t>::max()));
  if (!(wanted > 0.0)) {  // also NaN
    return 0;
  }
  return wanted >= static_cast<double>(limit) ? limit : static_cast<std::int64_t>(wanted);
}

}  // namespace

AlignedTail align_crossfade_tail(std::span<const float> previous, std::span<const float> next,
                                 std::uint64_t sample_rate, float max_shift_ms) {
  const std::size_t n = std::min(previous.size(), next.size());
  const auto prev = previous.first(n);
  const auto cur = next.first(n);
  AlignedTail unchanged{.tail = std::vector<float>(prev.begin(), prev.end())};
  if (n < kMinOverlap) {
    return unchanged;
  }
  const double next_rms = rms(cur);
  if (rms(prev) < kSilentRms || next_rms < kSilentRms) {
    return unchanged;
  }

  const std::int64_t max_shift = max_shift_samples(n, sample_rate, max_shift_ms);
  double best = -1.0;
  std::int64_t best_shift = 0;
  for (std::int64_t k = -max_shift; k <= max_shift; ++k) {
    const std::size_t lag = static_cast<std::size_t>(k < 0 ? -k : k);
    const std::size_t overlap = n - lag;
    const double r = k >= 0 ? pearson(prev.subspan(lag, overlap), cur.first(overlap))
                            : pearson(prev.first(overlap), cur.subspan(lag, overlap));
    if (r > best) {
      best = r;
      best_shift = k;
    }
  }
  if (best < kMinCorrelation) {
    unchanged.correlation = static_cast<float>(best);
    return unchanged;
  }

  std::vector<float> shifted;
  shifted.reserve(n);
  const std::size_t lag = static_cast<std::size_t>(best_shift < 0 ? -best_shift : best_shift);
  if (best_shift > 0) {
    shifted.assign(prev.begin() + static_cast<std::ptrdiff_t>(lag), prev.end());
    shifted.resize(n, prev[n - 1]);
  } else {
    shifted.assign(lag, prev[0]);
    shifted.insert(shifted.end(), prev.begin(), prev.end() - static_cast<std::ptrdiff_t>(lag));
  }

  const double gain = std::clamp(next_rms / std::max(rms(shifted), 1e-8), kMinGain, kMaxGain);
  for (float& v : shifted) {
    v = static_cast<float>(static_cast<double>(v) * gain);
  }
  return AlignedTail{.tail = std::move(shifted),
                     .shift = static_cast<std::int32_t>(best_shift),
                     .correlation = static_cast<float>(best)};
}

void apply_raised_cosine_crossfade(std::span<const float> tail, std::span<float> out) {
  const std::size_t m = std::min(tail.size(), out.size());
  const float d = static_cast<float>(std::max<std::size_t>(m, 2) - 1);
  for (std::size_t i = 0; i < m; ++i) {
    const float w = 0.5f * (1.0f - std::cos(std::numbers::pi_v<float> * static_cast<float>(i) / d));
    out[i] = (1.0f - w) * tail[i] + w * out[i];
  }
}

}  // namespace quavora::engine
