#pragma once
// The reading and decoding steps of a sound file, for callers that reduce the samples as they come.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "quavora/sounds/decode.hpp"

namespace quavora::sounds::detail {

using Bytes = std::vector<std::uint8_t>;

// Takes the mono samples of one decoded frame and the sample rate; false stops decoding.
using MonoSink = std::function<bool(std::span<const float>, std::uint32_t)>;

// The whole file (at most kMaxSoundFileBytes), or file_not_found / unreadable / too_large.
std::expected<Bytes, SoundError> read_file(std::string_view path);

// Decodes the first audio stream of the file at `path` (its extension is the format hint) to its
// end, handing over each frame mixed to mono. Returns the stream's sample rate (0 when unknown).
std::expected<std::uint32_t, SoundError> decode_mono(const Bytes& bytes, std::string_view path, const MonoSink& take);

}  // namespace quavora::sounds::detail
