#pragma once
// Reading and decoding a soundboard file (MP3, AAC in MP4, Ogg Vorbis, FLAC, WAV) into a prepared
// 48 kHz sound.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quavora/sounds/prepare.hpp"

namespace quavora::sounds {

inline constexpr std::uint64_t kMaxSoundFileBytes = 20ull * 1024 * 1024;

// The error of a sound route: the user's sentence, its code and the HTTP status.
struct SoundError {
  std::string message;
  std::string code;
  std::uint16_t status = 500;
};

SoundError sound_error_text(const SoundDecodeError& error);

// Reads the whole file (at most kMaxSoundFileBytes), decodes its first audio stream from the start up to
// the window's end (never more than 60 s past the start), mixes it to mono and prepares it with
// trimming and normalisation. Blocking.
std::expected<PreparedSound, SoundError> decode_sound_file(std::string_view path, std::optional<double> start,
                                                           std::optional<double> end);

}  // namespace quavora::sounds
