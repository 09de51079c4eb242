#include "flac_stream.hpp"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace quavora::sounds::detail {
namespace {

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

struct Stream {
  const Bytes& bytes;
  const MonoSink& take;
  std::size_t position = 0;
  std::uint32_t rate = 0;
  std::size_t frames = 0;
  bool reached_limit = false;
  std::vector<float> mono;
};

FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* count, void* data) {
  auto& s = *static_cast<Stream*>(data);
  const std::size_t n = std::min(*count, s.bytes.size() - s.position);
  if (n == 0) {
    *count = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  std::memcpy(buffer, s.bytes.data() + s.position, n);
  s.position += n;
  *count = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const channels[], void* data) {
  auto& s = *static_cast<Stream*>(data);
  const unsigned count = std::max(frame->header.channels, 1u);
  if (s.rate == 0) s.rate = frame->header.sample_rate;
  // Full scale is 2^(bits - 1), as for the integer formats libavcodec decodes.
  const double scale = std::ldexp(1.0, 1 - static_cast<int>(frame->header.bits_per_sample));
  const float share = 1.0f / static_cast<float>(count);
  s.mono.resize(frame->header.blocksize);
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    float sum = 0.0f;
    for (unsigned c = 0; c < count; ++c) sum += static_cast<float>(static_cast<double>(channels[c][i]) * scale);
    s.mono[i] = sum * share;
  }
  ++s.frames;
  if (!s.take(s.mono, s.rate)) {
    s.reached_limit = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void read_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
    static_cast<Stream*>(data)->rate = metadata->data.stream_info.sample_rate;
  }
}

// A frame that fails its checks is skipped; the decoder looks for the next one.
void skip_damaged(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

SoundError corrupt(const char* text) { return sound_error_text({SoundDecodeError::Kind::corrupt, text}); }

}  // namespace

std::expected<std::uint32_t, SoundError> decode_flac_stream(const Bytes& bytes, const MonoSink& take) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) return std::unexpected(corrupt("out of memory"));
  Stream stream{.bytes = bytes, .take = take};
  const auto init = FLAC__stream_decoder_init_stream(decoder.get(), read_bytes, nullptr, nullptr, nullptr, nullptr,
                                                     write_frame, read_metadata, skip_damaged, &stream);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return std::unexpected(corrupt(FLAC__StreamDecoderInitStatusString[init]));
  }
  if (!FLAC__stream_decoder_process_until_end_of_stream(decoder.get()) && !stream.reached_limit &&
      stream.frames == 0) {
    return std::unexpected(corrupt(FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder.get())]));
  }
  return stream.rate;
}

}  // namespace quavora::sounds::detail
