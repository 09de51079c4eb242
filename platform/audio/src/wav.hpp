#pragma once
// Minimal WAV reading (16/24/32-bit PCM, 32-bit float) and Float32 WAV writing.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quavora::audio::sim {

struct WavData {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved
};

std::expected<WavData, std::string> read_wav(const std::filesystem::path& path);

// Writes a Float32 WAV file as float writers commonly do (WAVE_FORMAT_EXTENSIBLE with the IEEE
// float sub-format, and the fact chunk every format but plain PCM carries); the header's sizes
// and frame count are filled in by finish() or the destructor.
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  ~WavWriter();

  static std::expected<WavWriter, std::string> create(const std::filesystem::path& path,
                                                      std::uint32_t sample_rate, std::uint16_t channels);
  void write(std::span<const float> samples);
  void finish();

 private:
  std::FILE* file_ = nullptr;
  std::uint16_t channels_ = 1;
  std::uint64_t data_bytes_ = 0;
};

}  // namespace quavora::audio::sim
