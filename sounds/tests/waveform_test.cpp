#include "quavora/sounds/waveform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::sounds {
namespace {

namespace fs = std::filesystem;

// 32-bit float mono WAV.
void write_float_wav(const fs::path& path, std::uint32_t rate, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16), u16(3), u16(1), u32(rate), u32(rate * 4), u16(4), u16(32);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

TEST(Waveform, PointsAndReduction) {
  EXPECT_EQ(waveform_points(std::nullopt), 200u);
  EXPECT_EQ(waveform_points(0), 1u);
  EXPECT_EQ(waveform_points(5000), 2000u);
  const std::vector<float> peaks{0.1f, 0.5f, 0.2f};
  EXPECT_EQ(reduce_peaks(peaks, 2), (std::vector<float>{0.1f, 0.5f}));
  EXPECT_EQ(reduce_peaks(peaks, 5), (std::vector<float>{0.1f, 0.1f, 0.5f, 0.5f, 0.2f}));
  EXPECT_EQ(reduce_peaks(peaks, 1), (std::vector<float>{0.5f}));
}

// 1,000 samples at 48 kHz are three 10 ms peaks (480, 480, 40 samples); values above 1 count as 1.
TEST(Waveform, TenMillisecondPeaksOfTheWholeFile) {
  testsupport::TempDir dir("waveform");
  std::vector<float> samples(1000, 0.0f);
  samples[100] = -0.25f;
  samples[700] = 2.0f;
  samples[990] = 0.5f;
  write_float_wav(dir.path() / "a.wav", 48000, samples);
  const auto waveform = sound_waveform((dir.path() / "a.wav").string(), 3);
  ASSERT_TRUE(waveform.has_value()) << waveform.error().message;
  EXPECT_EQ(waveform->peaks, (std::vector<float>{0.25f, 1.0f, 0.5f}));
  EXPECT_DOUBLE_EQ(waveform->duration_seconds, 1000.0 / 48000.0);

  // 44.1 kHz: hops of 441 samples; a 70 s file is read to its end.
  std::vector<float> long_tone(44100 * 70);
  for (std::size_t i = 0; i < long_tone.size(); ++i) {
    long_tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 100.0 * double(i) / 44100.0));
  }
  long_tone.back() = -0.9f;
  write_float_wav(dir.path() / "long.wav", 44100, long_tone);
  const auto long_waveform = sound_waveform((dir.path() / "long.wav").string(), 7000);
  ASSERT_TRUE(long_waveform.has_value());
  EXPECT_DOUBLE_EQ(long_waveform->duration_seconds, 70.0);
  EXPECT_EQ(long_waveform->peaks.size(), 7000u);  // one per 10 ms
  EXPECT_NEAR(long_waveform->peaks[10], 0.5f, 1e-3f);
  EXPECT_FLOAT_EQ(long_waveform->peaks.back(), 0.9f);
}

// Digital silence draws as zeros here, while loading the same file fails as silent.
TEST(Waveform, SilenceIsZerosNotAFailure) {
  testsupport::TempDir dir("waveform");
  write_float_wav(dir.path() / "quiet.wav", 48000, std::vector<float>(48000, 0.0f));
  const auto waveform = sound_waveform((dir.path() / "quiet.wav").string(), 4);
  ASSERT_TRUE(waveform.has_value());
  EXPECT_EQ(waveform->peaks, std::vector<float>(4, 0.0f));
  EXPECT_EQ(decode_sound_file((dir.path() / "quiet.wav").string(), std::nullopt, std::nullopt).error().code, "silent");
  EXPECT_EQ(sound_waveform((dir.path() / "missing.wav").string(), 4).error().code, "file_not_found");
}

}  // namespace
}  // namespace quavora::sounds
