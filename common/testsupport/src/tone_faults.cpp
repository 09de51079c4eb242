#include "quavora/testsupport/tone_faults.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace quavora::testsupport {

ToneFaults tone_faults(std::span<const float> samples, double rate, double frequency) {
  ToneFaults faults;
  const auto first = std::ranges::find_if(samples, [](float v) { return v != 0.0f; });
  if (first == samples.end()) return faults;
  const auto tone = samples.subspan(static_cast<std::size_t>(first - samples.begin()));

  const auto millisecond = static_cast<std::size_t>(rate / 1000.0);
  std::size_t zeros = 0;
  for (const float v : tone) {
    if (v == 0.0f) {
      if (++zeros == millisecond) ++faults.silence_runs;
    } else {
      zeros = 0;
    }
  }

  // A sine of peak A has second differences up to A·w²; a cut or an inserted sample makes one of
  // about A·w or more.
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const auto period = static_cast<std::size_t>(rate / frequency) + 1;
  const auto merge = 10 * millisecond;
  std::size_t last_jump = 0;
  bool jumped = false;
  double peak = 0.0;  // of the last two periods, refreshed every period
  double running = 0.0;
  for (std::size_t n = 1; n + 1 < tone.size(); ++n) {
    running = std::max(running, static_cast<double>(std::fabs(tone[n])));
    if (n % period == 0) {
      peak = std::max(running, peak * 0.5);
      running = 0.0;
    }
    if (n < 2 * period) continue;
    const double d2 = std::fabs(static_cast<double>(tone[n + 1]) - 2.0 * tone[n] + tone[n - 1]);
    if (d2 > std::max(8.0 * peak * w * w, 1e-3)) {
      if (!jumped || n - last_jump > merge) ++faults.discontinuities;
      jumped = true;
      last_jump = n;
    }
  }
  return faults;
}

}  // namespace quavora::testsupport
