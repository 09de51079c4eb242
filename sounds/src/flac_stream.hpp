#pragma once
// FLAC streams of more than 24 bits per sample, which the libavcodec we build on refuses to decode
// (every frame of them fails), decoded with libFLAC instead.
#include <cstdint>
#include <expected>

#include "decode_stream.hpp"

namespace quavora::sounds::detail {

// Decodes a native FLAC stream, handing over each frame mixed to mono as the libavcodec path does:
// a damaged frame is skipped, and a failure before any frame was decoded is `corrupt`. Returns the
// stream's sample rate.
std::expected<std::uint32_t, SoundError> decode_flac_stream(const Bytes& bytes, const MonoSink& take);

}  // namespace quavora::sounds::detail
