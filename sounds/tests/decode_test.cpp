#include "quavora/sounds/decode.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::sounds {
namespace {

namespace fs = std::filesystem;
using ::testing::DoubleNear;
using ::testing::StartsWith;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string fixture(std::string_view name) { return std::string(QUAVORA_SOUND_FIXTURES) + "/" + std::string(name); }

// Sign changes per second, with a dead band against codec noise: a 440 Hz tone has 880.
double crossings_per_second(const PreparedSound& sound) {
  float peak = 0;
  for (float v : sound.samples) peak = std::max(peak, std::fabs(v));
  std::size_t count = 0;
  int sign = 0;
  for (float v : sound.samples) {
    if (std::fabs(v) < 0.2f * peak) continue;
    const int s = v > 0 ? 1 : -1;
    count += sign != 0 && s != sign;
    sign = s;
  }
  return count / sound.duration;
}

// 16-bit mono PCM WAV.
void write_wav(const fs::path& path, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

TEST(DecodeSoundFile, DecodesEachFormat) {
  struct Case {
    const char* name;
    double duration;
    double tolerance = 0.001;
  };
  // Gapless: the encoder's delay is gone (AAC keeps its final frame's padding, under 1024 samples).
  const Case cases[] = {
      {"tone.mp3", 1.0}, {"tone.m4a", 1.0, 0.025}, {"tone.ogg", 1.0, 0.005}, {"tone.flac", 1.0}, {"tone.wav", 1.0},
      {"TONE.MP3", 1.0}, {"cover.m4a", 1.0, 0.025},  // video tracks (a first one, and the cover art) are skipped
      {"damaged.mp3", 1.0 - 1152.0 / 44100},  // the fifth frame is dropped, nothing else
  };
  for (const auto& [name, duration, tolerance] : cases) {
    SCOPED_TRACE(name);
    auto sound = decode_sound_file(fixture(name), std::nullopt, std::nullopt);
    ASSERT_TRUE(sound.has_value()) << sound.error().message;
    EXPECT_NEAR(sound->duration, duration, tolerance);
    EXPECT_NEAR(crossings_per_second(*sound), 880, 25);
    EXPECT_NEAR(sound->loudness, -16, 0.5);
  }
}

TEST(DecodeSoundFile, TruncatedFileKeepsWhatCameBeforeTheCut) {
  auto sound = decode_sound_file(fixture("truncated.mp3"), std::nullopt, std::nullopt);
  ASSERT_TRUE(sound.has_value()) << sound.error().message;
  EXPECT_GT(sound->duration, 0.2);
  EXPECT_LT(sound->duration, 0.5);
}

TEST(DecodeSoundFile, Failures) {
  testsupport::TempDir dir("quavora-sounds");
  const fs::path fifo = dir.path() / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse copies of a good WAV: exactly at the limit, and one byte over it.
  const fs::path at_limit = dir.path() / "limit.wav";
  const fs::path over_limit = dir.path() / "over.wav";
  fs::copy_file(fixture("tone.wav"), at_limit);
  fs::copy_file(fixture("tone.wav"), over_limit);
  fs::resize_file(at_limit, kMaxSoundFileBytes);
  fs::resize_file(over_limit, kMaxSoundFileBytes + 1);

  struct Case {
    std::string path;
    std::string code;
    std::uint16_t status;
    std::string message;  // empty: only the prefix of a corrupt file is fixed
  };
  const Case cases[] = {
      {(dir.path() / "missing.mp3").string(), "file_not_found", 404, "The sound file wasn't found."},
      {"", "file_not_found", 404, "The sound file wasn't found."},
      {dir.path().string(), "unreadable", 409, "The sound file couldn't be read: Is a directory"},
      {fifo.string(), "unreadable", 409, "The sound file couldn't be read: Not a regular file"},
      {"/dev/zero", "unreadable", 409, "The sound file couldn't be read: Not a regular file"},
      {over_limit.string(), "too_large", 422, "The file is larger than 20 MB."},
      {fixture("text.mp3"), "unsupported", 422, "The file is not MP3, M4A, OGG, FLAC or WAV audio."},
      {fixture("cancel.wav"), "silent", 422, "The file is silent."},
      {fixture("badoffset.m4a"), "corrupt", 422, ""},  // its only chunk lies far past the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = decode_sound_file(c.path, std::nullopt, std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().status, c.status);
    if (c.message.empty()) {
      EXPECT_THAT(result.error().message, StartsWith("The file could not be decoded: "));
      EXPECT_GT(result.error().message.size(), std::string("The file could not be decoded: ").size());
    } else {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
  EXPECT_TRUE(decode_sound_file(at_limit.string(), std::nullopt, std::nullopt).has_value());
}

TEST(DecodeSoundFile, WindowEndsAtMostSixtySecondsAfterTheStart) {
  // 100 s at 8 kHz: silence up to 58 s, then a tone.
  constexpr std::uint32_t kRate = 8000;
  std::vector<std::int16_t> pcm(100 * kRate, 0);
  for (std::size_t i = 58 * kRate; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 400 * i / kRate));
  testsupport::TempDir dir("quavora-sounds");
  const fs::path wav = dir.path() / "long.wav";
  write_wav(wav, kRate, pcm);

  struct Case {
    std::optional<double> start;
    std::optional<double> end;
    double seconds;  // of tone kept; 0: silent
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 2},  // decoding stops at 60 s
      {-5, std::nullopt, 2},            // a negative start counts as 0
      {20, std::nullopt, 22},           // 20..80
      {20, 200, 22},                    // the end is capped at 80
      {20, 70, 12},
      {kNaN, std::nullopt, 2},
      {50, std::nullopt, 30},           // 42 s of tone, cut to 30
      {90, 95, 5},
      {72, 71, 0},                      // inverted
      {80, 80, 0},
      {150, std::nullopt, 0},           // after the end
      {1e300, std::nullopt, 0},
      {65, 1e300, 30},
      {65, kNaN, 0},
      {65, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start.value_or(-999) << " end " << c.end.value_or(-999));
    auto result = decode_sound_file(wav.string(), c.start, c.end);
    if (c.seconds == 0) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, "silent");
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The tone's start keeps a 2 ms lead-in; a window ending inside the tone keeps no tail.
    const double lead = (c.start && *c.start > 58) ? 0 : 0.002;
    EXPECT_NEAR(result->duration, std::min(c.seconds + lead, 30.0), 0.003);
  }
}

// A /proc/self/status figure ("VmRSS", "VmHWM"), in bytes.
std::int64_t status_bytes(std::string_view field) {
  const auto kib = testsupport::status_kib("self", field);
  if (!kib) ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return kib.value_or(0) * 1024;
}

// How far resident memory rose above what it was when this was made.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5" << std::flush;  // the peak starts again from now
    if (!reset) ADD_FAILURE() << "the peak resident memory could not be reset";
    resident_ = status_bytes("VmRSS");
  }
  std::int64_t growth() const { return status_bytes("VmHWM") - resident_; }

 private:
  std::int64_t resident_ = 0;
};

TEST(DecodeSoundFile, SizeFieldsLargerThanTheFileAllocateNothing) {
  // A WAV whose tag list, after the audio, declares a 256 MiB tag in a 3 KiB file.
  testsupport::TempDir dir("quavora-sounds");
  const fs::path path = dir.path() / "forged.wav";
  std::vector<std::int16_t> tone(1600);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
  write_wav(path, 16000, tone);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    out.write("LIST", 4);
    u32(0xFFFFFF00u);
    out.write("INFOISFT", 8);
    u32(256u << 20);
    out.write("Lavf", 4);
  }

  const PeakMemory peak;
  auto sound = decode_sound_file(path.string(), std::nullopt, std::nullopt);
  EXPECT_LT(peak.growth(), std::int64_t{64} << 20);
  ASSERT_TRUE(sound.has_value()) << sound.error().message;
  EXPECT_NEAR(sound->duration, 0.1, 0.001);
}

}  // namespace
}  // namespace quavora::sounds
