#include "wav.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace quavora::audio::sim {
namespace {

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

}  // namespace

std::expected<WavData, std::string> read_wav(const std::filesystem::path& path) {
  const std::string where = "Could not read WAV file " + path.string() + ": ";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(where + std::strerror(errno));
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::unexpected(where + "not a RIFF WAVE file");
  }

  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const unsigned char* data = nullptr;
  std::size_t data_size = 0;
  for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
    const unsigned char* chunk = bytes.data() + pos;
    const std::size_t size = le32(chunk + 4);
    const std::size_t body = pos + 8;
    const std::size_t available = std::min(size, bytes.size() - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
      format = le16(chunk + 8);
      channels = le16(chunk + 10);
      rate = le32(chunk + 12);
      bits = le16(chunk + 22);
      if (format == kExtensible && available >= 26) format = le16(chunk + 32);  // sub-format GUID
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = chunk + 8;
      data_size = available;  // a truncated file keeps what it has
      break;
    }
    pos = body + size + (size & 1);
  }
  if (format == 0) return std::unexpected(where + "no format chunk");
  if (data == nullptr) return std::unexpected(where + "no data chunk");
  if (channels == 0 || rate == 0) return std::unexpected(where + "no channels or no sample rate");
  const bool pcm = format == kPcm && (bits == 16 || bits == 24 || bits == 32);
  const bool f32 = format == kFloat && bits == 32;
  if (!pcm && !f32) {
    return std::unexpected(where + "unsupported sample format (16, 24 or 32-bit PCM or 32-bit float only)");
  }

  WavData wav{rate, channels, {}};
  const std::size_t width = bits / 8;
  const std::size_t count = data_size / width / channels * channels;
  wav.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* p = data + i * width;
    if (f32) {
      const std::uint32_t raw = le32(p);
      std::memcpy(&wav.samples[i], &raw, 4);
    } else if (bits == 16) {
      wav.samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
    } else if (bits == 24) {
      const auto raw = static_cast<std::int32_t>(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                                 std::uint32_t(p[2]) << 24);
      wav.samples[i] = static_cast<float>(raw / 256) / 8388608.0f;
    } else {
      wav.samples[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
    }
  }
  return wav;
}

// Offsets in the header WavWriter writes: RIFF, a 40-byte extensible fmt chunk, fact, data.
constexpr std::size_t kFactFramesAt = 68;
constexpr std::size_t kDataSizeAt = 76;
constexpr std::size_t kHeaderBytes = 80;

WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), channels_(other.channels_), data_bytes_(other.data_bytes_) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    finish();
    file_ = std::exchange(other.file_, nullptr);
    channels_ = other.channels_;
    data_bytes_ = other.data_bytes_;
  }
  return *this;
}

WavWriter::~WavWriter() { finish(); }

std::expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                        std::uint16_t channels) {
  WavWriter writer;
  writer.file_ = std::fopen(path.c_str(), "wb");
  if (writer.file_ == nullptr) {
    return std::unexpected("Could not write WAV file " + path.string() + ": " + std::strerror(errno));
  }
  writer.channels_ = std::max<std::uint16_t>(channels, 1);
  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, as stored in the file.
  constexpr unsigned char kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // Speaker positions: front centre for mono, front left and right for stereo, none assigned beyond.
  const std::uint32_t channel_mask = channels == 1 ? 0x4u : channels == 2 ? 0x3u : 0u;
  std::array<unsigned char, kHeaderBytes> header{};
  std::memcpy(&header[0], "RIFF", 4);
  std::memcpy(&header[8], "WAVEfmt ", 8);
  put32(&header[16], 40);
  put16(&header[20], kExtensible);
  put16(&header[22], channels);
  put32(&header[24], sample_rate);
  put32(&header[28], sample_rate * channels * 4u);
  put16(&header[32], static_cast<std::uint16_t>(channels * 4));
  put16(&header[34], 32);
  put16(&header[36], 22);  // the extension's size
  put16(&header[38], 32);  // valid bits per sample
  put32(&header[40], channel_mask);
  std::memcpy(&header[44], kFloatSubFormat, sizeof kFloatSubFormat);
  std::memcpy(&header[60], "fact", 4);
  put32(&header[64], 4);
  std::memcpy(&header[72], "data", 4);
  std::fwrite(header.data(), 1, header.size(), writer.file_);
  return writer;
}

void WavWriter::write(std::span<const float> samples) {
  if (file_ == nullptr || samples.empty()) return;
  // The file is little-endian, like every host this builds on.
  data_bytes_ += std::fwrite(samples.data(), sizeof(float), samples.size(), file_) * sizeof(float);
}

void WavWriter::finish() {
  if (file_ == nullptr) return;
  const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes_, 0xFFFFFFFFu - (kHeaderBytes - 8)));
  const auto put_at = [this](long offset, std::uint32_t value) {
    unsigned char bytes[4];
    put32(bytes, value);
    std::fseek(file_, offset, SEEK_SET);
    std::fwrite(bytes, 1, 4, file_);
  };
  put_at(4, static_cast<std::uint32_t>(kHeaderBytes - 8) + data);
  put_at(kFactFramesAt, data / (4u * channels_));
  put_at(kDataSizeAt, data);
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace quavora::audio::sim
