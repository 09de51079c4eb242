#include "quavora/sounds/decode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "decode_stream.hpp"
#include "flac_stream.hpp"
#include "saturate.hpp"

namespace quavora::sounds {

SoundError sound_error_text(const SoundDecodeError& error) {
  return {error.message(), std::string(error.code()), 422};
}

namespace {

constexpr double kWindowLimitSeconds = 60;
constexpr int kIoBufferBytes = 64 * 1024;
// The most the decoding library may ask for at once. The largest block a real file holds (cover
// art, a packet, a table) is smaller than the file; a size field forged larger than the file is
// refused here instead of being allocated.
constexpr std::size_t kMaxAllocationBytes = kMaxSoundFileBytes + kMaxSoundFileBytes / 2;

using detail::Bytes;

SoundError unreadable(const char* text) { return {std::string("The sound file couldn't be read: ") + text, "unreadable", 409}; }
SoundError decode_error(SoundDecodeError::Kind kind, std::string text = {}) {
  return sound_error_text({kind, std::move(text)});
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads at most kMaxSoundFileBytes + 1 bytes of a regular file. Opening does not block on a FIFO, and
// what is checked is the opened descriptor, so a swapped path cannot slip a device in.
std::expected<Bytes, SoundError> read_sound_file(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    const int error = errno;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(SoundError{"The sound file wasn't found.", "file_not_found", 404});
    return std::unexpected(unreadable(std::strerror(error)));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(unreadable(std::strerror(errno)));
  if (S_ISDIR(info.st_mode)) return std::unexpected(unreadable(std::strerror(EISDIR)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(unreadable("Not a regular file"));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSoundFileBytes)
    return std::unexpected(decode_error(SoundDecodeError::Kind::too_large));
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(unreadable(std::strerror(errno)));

  constexpr std::size_t kCap = kMaxSoundFileBytes + 1;  // one byte more tells an oversize file
  Bytes bytes(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, kCap));
  std::size_t filled = 0;
  while (filled < kCap) {
    if (filled == bytes.size()) bytes.resize(std::min(kCap, bytes.size() * 2));  // the file grew
    const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(unreadable(std::strerror(errno)));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxSoundFileBytes) return std::unexpected(decode_error(SoundDecodeError::Kind::too_large));
  bytes.resize(filled);
  return bytes;
}

// The lower-case extension of the path's last component, or empty.
std::string extension_hint(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string hint(name.substr(dot + 1));
  for (char& c : hint) {
    // Format extensions are ASCII; anything else cannot match one.
    if (static_cast<unsigned char>(c) >= 0x80) return {};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return hint;
}

std::string av_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

struct MemorySource {
  const Bytes* bytes;
  std::size_t position = 0;

  static int read(void* opaque, std::uint8_t* out, int size) {
    auto& self = *static_cast<MemorySource*>(opaque);
    const std::size_t left = self.bytes->size() - self.position;
    if (left == 0) return AVERROR_EOF;
    const std::size_t count = std::min(left, static_cast<std::size_t>(size));
    std::memcpy(out, self.bytes->data() + self.position, count);
    self.position += count;
    return static_cast<int>(count);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& self = *static_cast<MemorySource*>(opaque);
    const auto size = static_cast<std::int64_t>(self.bytes->size());
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<std::int64_t>(self.position); break;
      case SEEK_END: base = size; break;
      default: return AVERROR(EINVAL);
    }
    if (offset > size - base || offset < -base) return AVERROR(EINVAL);  // outside the bytes
    self.position = static_cast<std::size_t>(base + offset);
    return base + offset;
  }
};

struct AvioFree {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatFree {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFree {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Bits per sample of a FLAC stream, from the STREAMINFO block the demuxer keeps as extradata
// (5 bits holding the count minus one, from the last bit of byte 12 on); 0 when it has none.
unsigned flac_bits_per_sample(const AVCodecParameters& parameters) {
  if (parameters.codec_id != AV_CODEC_ID_FLAC || parameters.extradata_size < 14) return 0;
  return ((parameters.extradata[12] & 0x01u) << 4 | parameters.extradata[13] >> 4) + 1;
}

// One channel's sample i of a decoded frame, as a 32-bit float.
float sample_at(const AVFrame& frame, AVSampleFormat format, int channel, int channels, int i) {
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const std::uint8_t* plane = planar ? frame.extended_data[channel] : frame.extended_data[0];
  const std::size_t index = planar ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * channels + channel;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (static_cast<float>(plane[index]) - 128.0f) * (1.0f / 128.0f);
    case AV_SAMPLE_FMT_S16: return static_cast<float>(reinterpret_cast<const std::int16_t*>(plane)[index]) * (1.0f / 32768.0f);
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const std::int32_t*>(plane)[index]) * (1.0f / 2147483648.0f);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(reinterpret_cast<const std::int64_t*>(plane)[index]) * (1.0f / 9223372036854775808.0f);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[index];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(plane)[index]);
    default: return 0.0f;
  }
}

// Appends the mean of the channels of every frame of the buffer.
void append_mono(const AVFrame& frame, std::vector<float>& out) {
  const int channels = std::max(frame.ch_layout.nb_channels, 1);
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const float scale = 1.0f / static_cast<float>(channels);
  for (int i = 0; i < frame.nb_samples; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += sample_at(frame, format, c, channels, i);
    out.push_back(sum * scale);
  }
}

std::expected<std::uint32_t, SoundError> decode_frames(const Bytes& bytes, const std::string& hint,
                                                      const detail::MonoSink& take) {
  using Kind = SoundDecodeError::Kind;
  static std::once_flag configured;
  std::call_once(configured, [] {
    av_log_set_level(AV_LOG_QUIET);  // failures come back as values
    av_max_alloc(kMaxAllocationBytes);
  });

  MemorySource source{&bytes};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return std::unexpected(decode_error(Kind::corrupt, av_text(AVERROR(ENOMEM))));
  std::unique_ptr<AVIOContext, AvioFree> io(
      avio_alloc_context(buffer, kIoBufferBytes, 0, &source, &MemorySource::read, nullptr, &MemorySource::seek));
  if (!io) {
    av_free(buffer);
    return std::unexpected(decode_error(Kind::corrupt, av_text(AVERROR(ENOMEM))));
  }

  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) return std::unexpected(decode_error(Kind::corrupt, av_text(AVERROR(ENOMEM))));
  opened->pb = io.get();
  opened->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The name only carries the extension hint to the probe.
  const std::string name = hint.empty() ? std::string("sound") : "sound." + hint;
  if (avformat_open_input(&opened, name.c_str(), nullptr, nullptr) < 0)  // frees `opened` on failure
    return std::unexpected(decode_error(Kind::unsupported));
  std::unique_ptr<AVFormatContext, FormatFree> format(opened);

  const AVStream* stream = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* candidate = format->streams[i];
    const bool audio = candidate->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                       candidate->codecpar->codec_id != AV_CODEC_ID_NONE;
    if (audio && stream == nullptr) {
      stream = candidate;
    } else {
      candidate->discard = AVDISCARD_ALL;  // cover art, video and later tracks
    }
  }
  if (stream == nullptr) return std::unexpected(decode_error(Kind::unsupported));
  if (std::strcmp(format->iformat->name, "flac") == 0 && flac_bits_per_sample(*stream->codecpar) > 24) {
    return detail::decode_flac_stream(bytes, take);
  }

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return std::unexpected(decode_error(Kind::unsupported));
  std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return std::unexpected(decode_error(Kind::unsupported));

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!packet || !frame) return std::unexpected(decode_error(Kind::corrupt, av_text(AVERROR(ENOMEM))));

  std::uint32_t rate =
      stream->codecpar->sample_rate > 0 ? static_cast<std::uint32_t>(stream->codecpar->sample_rate) : 0;
  std::vector<float> mono;
  std::size_t decoded_packets = 0;
  bool reached_limit = false;

  // Takes every frame the decoder has ready; false on a failure that ends decoding.
  auto drain = [&]() -> std::expected<void, SoundError> {
    for (;;) {
      const int got = avcodec_receive_frame(decoder.get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
      if (got == AVERROR_INVALIDDATA) continue;  // a damaged packet
      if (got < 0) return std::unexpected(decode_error(Kind::corrupt, av_text(got)));
      if (rate == 0 && frame->sample_rate > 0) rate = static_cast<std::uint32_t>(frame->sample_rate);
      mono.clear();
      append_mono(*frame, mono);
      av_frame_unref(frame.get());
      if (!take(mono, rate)) {
        reached_limit = true;
        return {};
      }
    }
  };

  while (!reached_limit) {
    const int read = av_read_frame(format.get(), packet.get());
    if (read < 0) {
      if (read == AVERROR_EOF || decoded_packets > 0) break;
      return std::unexpected(decode_error(Kind::corrupt, av_text(read)));
    }
    if (packet->stream_index != stream->index) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent == AVERROR_INVALIDDATA) continue;  // a damaged packet is skipped
    if (sent == AVERROR_EOF || sent == AVERROR(EIO)) break;
    if (sent < 0) return std::unexpected(decode_error(Kind::corrupt, av_text(sent)));
    ++decoded_packets;
    if (auto drained = drain(); !drained) return std::unexpected(drained.error());
  }
  if (!reached_limit && avcodec_send_packet(decoder.get(), nullptr) >= 0) {  // frames the decoder holds back
    if (auto drained = drain(); !drained) return std::unexpected(drained.error());
  }
  return rate;
}

}  // namespace

namespace detail {

std::expected<Bytes, SoundError> read_file(std::string_view path) { return read_sound_file(std::string(path)); }

std::expected<std::uint32_t, SoundError> decode_mono(const Bytes& bytes, std::string_view path, const MonoSink& take) {
  return decode_frames(bytes, extension_hint(path), take);
}

}  // namespace detail

std::expected<PreparedSound, SoundError> decode_sound_file(std::string_view path, std::optional<double> start,
                                                           std::optional<double> end) {
  using Kind = SoundDecodeError::Kind;
  auto bytes = read_sound_file(std::string(path));
  if (!bytes) return std::unexpected(bytes.error());

  const double from = non_negative(start.value_or(0));
  const double window_end = end ? std::min(*end, from + kWindowLimitSeconds) : from + kWindowLimitSeconds;
  std::vector<float> samples;
  std::uint32_t rate = 0;
  auto decoded = decode_frames(*bytes, extension_hint(path), [&](std::span<const float> mono, std::uint32_t r) {
    rate = r;
    samples.insert(samples.end(), mono.begin(), mono.end());
    const std::uint64_t limit = floor_to_index(non_negative(window_end) * r, std::numeric_limits<std::uint64_t>::max());
    if (samples.size() < limit) return true;
    samples.resize(static_cast<std::size_t>(limit));
    return false;
  });
  if (!decoded) return std::unexpected(decoded.error());
  if (rate == 0) rate = *decoded;
  bytes->clear();
  bytes->shrink_to_fit();
  if (samples.empty() || rate == 0) return std::unexpected(decode_error(Kind::silent));

  for (float& v : samples) v = std::isfinite(v) ? std::clamp(v, -4.0f, 4.0f) : 0.0f;
  const PrepareOptions options{
      .start_seconds = start.value_or(0), .end_seconds = end, .trim_silence = true, .normalize = true};
  auto prepared = prepare_sound(samples, rate, options);
  if (!prepared) return std::unexpected(sound_error_text(prepared.error()));
  return std::move(*prepared);
}

}  // namespace quavora::sounds
