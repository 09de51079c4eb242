#pragma once
// What the voice benchmarks share: a burst schedule that lets the voice gate close between
// bursts, and where the fixture conversion puts a burst's onset.
#include <cstdint>
#include <span>
#include <vector>

#include "burst_probe.hpp"
#include "dsp/sinc_resampler.hpp"
#include "quavora/tools/fixture_models.hpp"

namespace quavora::bench {

// 200 ms bursts (burst_probe.hpp): the fixture's echo (1/8 of the input 240 ms later) then
// follows its burst after a 28 ms gap, shorter than the silence that separates bursts.
constexpr double kGateHoldMs = 300.0 + 40.0;  // hangover and release after the last voiced frame

inline std::int64_t ms_frames(double ms) { return static_cast<std::int64_t>(ms * kRate / 1000.0); }
inline double frames_ms(double frames) { return frames * 1000.0 / kRate; }

// Onset gaps: the burst, the gate's hold, two chunks (so at least one whole chunk is gated off
// and pulls the output queue to its target), 60 ms for the gate's look-ahead, and a varying part
// so onsets fall at different phases of chunks and device buffers.
inline std::vector<std::int64_t> burst_schedule(std::uint64_t chunk_ms, int seconds) {
  std::vector<std::int64_t> onsets;
  const double last = seconds * 1000.0 - 800.0;  // leaves time for the last burst to come out
  double at = 600.0;
  for (int k = 0; at <= last; ++k) {
    onsets.push_back(ms_frames(at));
    at += frames_ms(static_cast<double>(kOnFrames)) + kGateHoldMs + 2.0 * static_cast<double>(chunk_ms) + 60.0 +
          static_cast<double>((k * 37) % 100);
  }
  return onsets;
}

// Where the fixture conversion puts the onset of one burst, in ms, found as in the captures:
// the burst at 48 kHz through the input resampler, the conditioned FIR, then LavaSR or the
// output resampler, against the burst itself.
inline double model_onset_shift_ms(std::span<const float> taps, bool lavasr) {
  const std::int64_t pad = 4'800;  // 100 ms of silence before the burst
  std::vector<float> x(static_cast<std::size_t>(pad + kOnFrames + pad), 0.0f);
  for (std::int64_t n = 0; n < kOnFrames; ++n) x[static_cast<std::size_t>(pad + n)] = tone(n);
  engine::SincResampler down(kRate, 16'000);
  std::vector<float> x16 = down.push(x);
  const std::vector<float> y16 = tools::expected_conversion(x16, taps);
  std::vector<float> y;
  if (lavasr) {
    y = tools::expected_upsampling(y16);
  } else {
    engine::SincResampler up(16'000, kRate);
    y = up.push(y16);
  }
  const auto in = find_onsets(x, 1, 0);
  const auto out = find_onsets(y, 1, 0);
  if (in.empty() || out.empty()) return 0.0;
  return frames_ms(static_cast<double>(out.front() - in.front()));
}

}  // namespace quavora::bench
