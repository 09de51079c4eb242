#pragma once
// Reading what a simulated output recorded, and the level of a tone in it.
#include <cstddef>
#include <filesystem>
#include <vector>

namespace quavora::testsupport {

// Mono Float32 samples of the WAV a simulated output wrote; empty without a data chunk.
std::vector<float> read_recording(const std::filesystem::path& path);

// Power of `hz` (Goertzel) over samples [from, from + n) at `rate` Hz.
double tone_power(const std::vector<float>& samples, std::size_t from, std::size_t n, double hz, double rate = 48'000.0);

}  // namespace quavora::testsupport
