#include "quavora/sounds/export.hpp"

#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace quavora::sounds {
namespace {

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};

// The stream is built in memory; seeking lets the encoder rewrite the stream information at the end.
struct MemoryStream {
  std::string bytes;
  std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t count,
                                           unsigned, unsigned, void* data) {
  auto& stream = *static_cast<MemoryStream*>(data);
  const auto* text = reinterpret_cast<const char*>(buffer);
  if (stream.position + count > stream.bytes.size()) stream.bytes.resize(stream.position + count);
  std::copy_n(text, count, stream.bytes.begin() + static_cast<std::ptrdiff_t>(stream.position));
  stream.position += count;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_bytes(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto& stream = *static_cast<MemoryStream*>(data);
  if (offset > stream.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  stream.position = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_bytes(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<const MemoryStream*>(data)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

SoundDecodeError encoding_failed(std::string_view text) {
  return SoundDecodeError{.kind = SoundDecodeError::Kind::corrupt, .text = "FLAC encoding failed: " + std::string(text)};
}

std::string encoder_text(const FLAC__StreamEncoder* encoder) {
  return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder)];
}

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

bool is_flac_path(std::string_view path) {
  constexpr std::string_view kSuffix = ".flac";
  if (path.size() < kSuffix.size()) return false;
  const std::string_view tail = path.substr(path.size() - kSuffix.size());
  return std::ranges::equal(tail, kSuffix, [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

std::expected<std::string, SoundDecodeError> encode_flac_clip(std::span<const float> samples) {
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return std::unexpected(encoding_failed("out of memory"));
  FLAC__StreamEncoder* e = encoder.get();
  if (!FLAC__stream_encoder_set_channels(e, 1) || !FLAC__stream_encoder_set_bits_per_sample(e, 16) ||
      !FLAC__stream_encoder_set_sample_rate(e, kSoundRate) || !FLAC__stream_encoder_set_blocksize(e, 4096) ||
      !FLAC__stream_encoder_set_total_samples_estimate(e, samples.size())) {
    return std::unexpected(encoding_failed(encoder_text(e)));
  }
  MemoryStream stream;
  const auto status = FLAC__stream_encoder_init_stream(e, write_bytes, seek_bytes, tell_bytes, nullptr, &stream);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return std::unexpected(encoding_failed(FLAC__StreamEncoderInitStatusString[status]));
  }
  std::vector<FLAC__int32> block(4096);
  for (std::size_t at = 0; at < samples.size(); at += block.size()) {
    const std::size_t n = std::min(block.size(), samples.size() - at);
    for (std::size_t i = 0; i < n; ++i) {
      const float x = samples[at + i];
      block[i] = std::isnan(x) ? 0 : static_cast<FLAC__int32>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0));
    }
    if (!FLAC__stream_encoder_process_interleaved(e, block.data(), static_cast<unsigned>(n))) {
      return std::unexpected(encoding_failed(encoder_text(e)));
    }
  }
  if (!FLAC__stream_encoder_finish(e)) return std::unexpected(encoding_failed(encoder_text(e)));
  return std::move(stream.bytes);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  int fd = -1;
  std::filesystem::path temporary;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                          std::to_string(counter.fetch_add(1)) + ".tmp");
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) return std::unexpected(system_text(errno));
  }
  // A replaced file keeps its permissions; a new one is its owner's alone, whatever the umask.
  struct stat existing {};
  (void)::fchmod(fd, ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0600);
  const auto fail = [&](int error) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(system_text(error));
  };
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_text(error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_text(error));
  }
  return {};
}

std::expected<ExportedClip, SoundError> export_clip(std::string_view path, const std::string& out_path,
                                                    std::optional<double> start, std::optional<double> end) {
  auto sound = decode_sound_file(path, start, end);
  if (!sound) return std::unexpected(std::move(sound.error()));
  auto bytes = encode_flac_clip(sound->samples);
  if (!bytes) return std::unexpected(sound_error_text(bytes.error()));
  if (auto written = replace_file(out_path, *bytes); !written) {
    return std::unexpected(
        SoundError{.message = "The clip couldn't be written: " + written.error(), .code = "unwritable", .status = 409});
  }
  return ExportedClip{.duration_seconds = static_cast<double>(sound->samples.size()) / kSoundRate,
                      .bytes = bytes->size()};
}

}  // namespace quavora::sounds
