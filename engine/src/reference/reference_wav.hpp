#pragma once
// Reference and test-input WAV files: decoding to mono 16 kHz, per-frame levels, the
// percentile rule of the level statistics, and the reference summary as JSON.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/common/json_out.hpp"

namespace quavora::engine {

inline constexpr std::uint32_t kReferenceRate = 16000;
inline constexpr std::size_t kSpanFrameLength = 320;  // 20 ms
inline constexpr std::size_t kSpanFrameHop = 160;     // 10 ms

// Decodes a RIFF/WAVE byte string (integer PCM of 8/16/24/32 bits or 32-bit float, plain or
// extensible) into mono samples at 16 kHz. Values are not clipped.
std::expected<std::vector<float>, std::string> read_reference_wav(std::string_view bytes);

struct FrameLevels {
  std::vector<std::uint64_t> frame_starts;  // 0, 160, 320, ...
  std::vector<double> frame_db;             // one per start; -160 dB at the lowest
};

// Levels of the 320-sample frames every 160 samples; a block shorter than one frame is
// padded with zeros, samples after the last whole frame are not measured.
FrameLevels analyze_reference_span(std::span<const float> samples);

// Linear interpolation between the nearest ranks of a sorted copy; 0.0 for an empty list.
// q is a fraction in [0, 1] (values outside are clamped).
double interpolated_percentile(std::span<const double> values, double q);

struct ReferenceDetails {
  double original_duration_seconds = 0.0;
  double requested_duration_seconds = 6.0;
  double selected_start_seconds = 0.0;
  double selected_duration_seconds = 6.0;
  double voiced_ratio = 0.0;
  double noise_floor_db = 0.0;
  double activity_threshold_db = 0.0;
  double peak = 0.0;
  double clipped_input_ratio = 0.0;
  bool optimized = true;
};

// The ten members under their camelCase names; a non-finite number is null.
json_out::Json write_reference_details(const ReferenceDetails& details);

}  // namespace quavora::engine
