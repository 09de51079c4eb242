#pragma once
// Writing a prepared sound as a FLAC clip: mono, 48 kHz, 16-bit, blocks of 4,096 samples.
#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quavora/sounds/decode.hpp"
#include "quavora/sounds/prepare.hpp"

namespace quavora::sounds {

// The FLAC stream of the samples (each clamped to [-1, 1] and scaled by 32767, halves away from
// zero); a failure is `corrupt` with "FLAC encoding failed: " and the encoder's text.
std::expected<std::string, SoundDecodeError> encode_flac_clip(std::span<const float> samples);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so a failed write never
// damages what was there; a new file is 0600, a replaced one keeps its permissions. The text of a
// failure is the system's.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// The clip path rule: at least 5 bytes, ending in ".flac" in any ASCII letter case.
bool is_flac_path(std::string_view path);

struct ExportedClip {
  double duration_seconds = 0;
  std::uint64_t bytes = 0;
};

// Decodes the source window as a load would and writes it to `out_path` as FLAC.
std::expected<ExportedClip, SoundError> export_clip(std::string_view path, const std::string& out_path,
                                                    std::optional<double> start, std::optional<double> end);

}  // namespace quavora::sounds
