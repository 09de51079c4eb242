#pragma once
// Peaks of a whole sound file for drawing its waveform: the file decoded to its end at its own
// rate, reduced to 10 ms peaks as it decodes, then to the number of points asked for.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quavora/sounds/decode.hpp"

namespace quavora::sounds {

// 200 when absent, 1 for 0, at most 2,000.
std::size_t waveform_points(std::optional<std::uint64_t> requested);

// Each point is the largest of the peaks it covers; every point covers at least one.
std::vector<float> reduce_peaks(std::span<const float> peaks, std::size_t points);

struct Waveform {
  std::vector<float> peaks;  // `points` values in 0..1
  double duration_seconds = 0;
};

std::expected<Waveform, SoundError> sound_waveform(std::string_view path, std::size_t points);

}  // namespace quavora::sounds
