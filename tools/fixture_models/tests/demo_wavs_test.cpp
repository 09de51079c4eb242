// Demo WAVs and the synthetic voice behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support.hpp"

namespace quavora::tools {
namespace {

struct Wav {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint32_t(static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)])) << (8 * i);
  return v;
}

// A canonical 44-byte header, as write_wav makes it.
Wav read_wav(const std::filesystem::path& path) {
  const std::string b = testing::read_text(path);
  Wav wav;
  EXPECT_GE(b.size(), 44u);
  if (b.size() < 44) return wav;
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(le(b, 4, 4), b.size() - 8);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(b, 16, 4), 16u);
  wav.format = static_cast<std::uint16_t>(le(b, 20, 2));
  wav.channels = static_cast<std::uint16_t>(le(b, 22, 2));
  wav.rate = le(b, 24, 4);
  EXPECT_EQ(le(b, 28, 4), wav.rate * 2);
  EXPECT_EQ(le(b, 32, 2), 2u);
  wav.bits = static_cast<std::uint16_t>(le(b, 34, 2));
  EXPECT_EQ(b.substr(36, 4), "data");
  EXPECT_EQ(le(b, 40, 4), b.size() - 44);
  for (std::size_t at = 44; at + 1 < b.size(); at += 2) wav.samples.push_back(static_cast<std::int16_t>(le(b, at, 2)));
  return wav;
}

TEST(DemoWavsTest, WavsAreMono16BitPcmOfTheSyntheticVoices) {
  testing::TempDir dir;
  auto wavs = write_demo_wavs(dir.path() / "demo");
  ASSERT_TRUE(wavs.has_value()) << wavs.error();
  const std::pair<std::filesystem::path, VoiceSettings> table[] = {
      {wavs->reference, {.seconds = 7.0, .f0_hz = 210.0, .formant_scale = 1.15, .seed = 1}},
      {wavs->input, {.seconds = 8.0, .f0_hz = 115.0, .formant_scale = 1.0, .seed = 2}},
  };
  for (const auto& [path, settings] : table) {
    SCOPED_TRACE(path.filename().string());
    Wav wav = read_wav(path);
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.rate, 16000u);
    auto voice = synthesize_voice(settings);
    ASSERT_EQ(wav.samples.size(), voice.size());
    EXPECT_GE(voice.size(), 6u * 16000);
    for (std::size_t i = 0; i < voice.size(); i += 97) ASSERT_NEAR(wav.samples[i] / 32767.0, voice[i], 0.6 / 32767) << i;
  }
}

TEST(DemoWavsTest, OutOfRangeSamplesAreClippedAndNonFiniteOnesSilenced) {
  testing::TempDir dir;
  const std::vector<float> samples = {0.0f, 1.0f, -1.0f, 2.0f, -7.0f, NAN, INFINITY, 0.5f};
  ASSERT_TRUE(write_wav(dir.path() / "x.wav", samples).has_value());
  EXPECT_EQ(read_wav(dir.path() / "x.wav").samples,
            (std::vector<std::int16_t>{0, 32767, -32767, 32767, -32767, 0, 0, 16384}));
}

// Voiced at its pitch, with pauses between phrases, peaking where asked.
TEST(DemoWavsTest, SyntheticVoiceIsPeriodicAtItsPitchAndPauses) {
  for (double f0 : {115.0, 210.0}) {
    SCOPED_TRACE(f0);
    const VoiceSettings settings{.seconds = 6.0, .f0_hz = f0, .seed = 7};
    auto voice = synthesize_voice(settings);
    EXPECT_EQ(voice, synthesize_voice(settings));
    float peak = 0;
    for (float v : voice) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.7, 0.002);

    // The loudest 2,048 samples repeat after one pitch period (within the vibrato).
    std::size_t loudest = 0;
    double best = -1;
    for (std::size_t at = 0; at + 2048 + 400 < voice.size(); at += 256) {
      double energy = 0;
      for (std::size_t i = 0; i < 2048; ++i) energy += voice[at + i] * voice[at + i];
      if (energy > best) best = energy, loudest = at;
    }
    std::size_t lag_found = 0;
    double strongest = -1e9;
    for (std::size_t lag = 40; lag < 300; ++lag) {
      double r = 0;
      for (std::size_t i = 0; i < 2048; ++i) r += voice[loudest + i] * voice[loudest + i + lag];
      if (r > strongest) strongest = r, lag_found = lag;
    }
    EXPECT_NEAR(static_cast<double>(lag_found), 16000 / f0, 0.1 * 16000 / f0);

    bool pause = false;
    for (std::size_t at = 0; at + 3200 < voice.size() && !pause; at += 160) {
      double energy = 0;
      for (std::size_t i = 0; i < 3200; ++i) energy += voice[at + i] * voice[at + i];
      pause = std::sqrt(energy / 3200) < 0.003;
    }
    EXPECT_TRUE(pause);
  }
}

}  // namespace
}  // namespace quavora::tools
