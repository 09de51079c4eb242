#include "quavora/sounds/export.hpp"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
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

// What libFLAC reads back from a stream: the samples and the stream information.
struct DecodedFlac {
  std::vector<std::int32_t> samples;
  unsigned channels = 0, bits = 0, rate = 0, min_block = 0, max_block = 0;
  std::uint64_t total = 0;
  bool ok = false;
};

DecodedFlac decode_flac(const fs::path& path) {
  DecodedFlac out;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                        void* data) {
    auto& d = *static_cast<DecodedFlac*>(data);
    d.samples.insert(d.samples.end(), buffer[0], buffer[0] + frame->header.blocksize);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  const auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
    auto& d = *static_cast<DecodedFlac*>(data);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    d.channels = m->data.stream_info.channels;
    d.bits = m->data.stream_info.bits_per_sample;
    d.rate = m->data.stream_info.sample_rate;
    d.min_block = m->data.stream_info.min_blocksize;
    d.max_block = m->data.stream_info.max_blocksize;
    d.total = m->data.stream_info.total_samples;
  };
  const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
  if (FLAC__stream_decoder_init_file(decoder, path.c_str(), write, metadata, error, &out) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    out.ok = FLAC__stream_decoder_process_until_end_of_stream(decoder);
  }
  FLAC__stream_decoder_delete(decoder);
  return out;
}

void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> tone(std::size_t n, double hz, double amplitude) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / 48000.0));
  return out;
}

TEST(FlacClip, SampleValuesLengthAndBlockSize) {
  testsupport::TempDir dir("flac");
  std::vector<float> samples = tone(10000, 440, 0.3);
  const float specials[] = {0.5f, -0.5f, 1.5f, -1.5f, 1.0f, -1.0f, 0.0f};
  std::copy(std::begin(specials), std::end(specials), samples.begin());
  const auto bytes = encode_flac_clip(samples);
  ASSERT_TRUE(bytes.has_value());
  write_bytes(dir.path() / "clip.flac", *bytes);

  const DecodedFlac flac = decode_flac(dir.path() / "clip.flac");
  ASSERT_TRUE(flac.ok);
  EXPECT_EQ(flac.channels, 1u);
  EXPECT_EQ(flac.bits, 16u);
  EXPECT_EQ(flac.rate, 48000u);
  EXPECT_EQ(flac.max_block, 4096u);
  EXPECT_EQ(flac.total, samples.size());  // the stream information is final
  ASSERT_EQ(flac.samples.size(), samples.size());
  EXPECT_THAT(std::vector<std::int32_t>(flac.samples.begin(), flac.samples.begin() + 7),
              ::testing::ElementsAre(16384, -16384, 32767, -32767, 32767, -32767, 0));
  for (std::size_t i = 7; i < samples.size(); ++i) {
    ASSERT_EQ(flac.samples[i], std::lround(samples[i] * 32767.0)) << i;
  }
}

TEST(FlacClip, PathRule) {
  for (const char* ok : {"a.flac", ".flac", "/x/Clip.FLAC", "c.Flac"}) EXPECT_TRUE(is_flac_path(ok)) << ok;
  for (const char* bad : {"a.flac ", "a.fla", "flac", "a.flac.wav", ""}) EXPECT_FALSE(is_flac_path(bad)) << bad;
}

// A 48 kHz source whose window from 2 s to 4 s is a steady tone: the clip holds 96,000 samples.
// The source may be its own target, since it is read completely first.
TEST(FlacClip, ExportsTheWindowEvenOverItsSource) {
  testsupport::TempDir dir("flac");
  const fs::path source = dir.path() / "source.flac";
  write_bytes(source, *encode_flac_clip(tone(48000 * 6, 440, 0.25)));

  const auto clip = export_clip(source.string(), (dir.path() / "clip.flac").string(), 2.0, 4.0);
  ASSERT_TRUE(clip.has_value()) << clip.error().message;
  EXPECT_DOUBLE_EQ(clip->duration_seconds, 2.0);
  EXPECT_EQ(clip->bytes, fs::file_size(dir.path() / "clip.flac"));
  EXPECT_EQ(decode_flac(dir.path() / "clip.flac").samples.size(), 96000u);
  EXPECT_EQ(fs::status(dir.path() / "clip.flac").permissions(), fs::perms(0600));

  fs::permissions(source, fs::perms(0640));
  const auto over = export_clip(source.string(), source.string(), 1.0, 2.0);
  ASSERT_TRUE(over.has_value()) << over.error().message;
  EXPECT_EQ(decode_flac(source).samples.size(), 48000u);
  EXPECT_EQ(fs::status(source).permissions(), fs::perms(0640));  // a replaced file keeps its permissions
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // no leftovers
}

// A stereo FLAC file of `bits` per sample holding the tone in both channels.
void write_flac(const fs::path& path, unsigned bits, unsigned rate, const std::vector<float>& tone) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  ASSERT_TRUE(FLAC__stream_encoder_set_channels(encoder, 2));
  ASSERT_TRUE(FLAC__stream_encoder_set_bits_per_sample(encoder, bits));
  ASSERT_TRUE(FLAC__stream_encoder_set_sample_rate(encoder, rate));
  ASSERT_EQ(FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
  std::vector<FLAC__int32> interleaved;
  for (const float v : tone) interleaved.insert(interleaved.end(), 2, static_cast<FLAC__int32>(std::lround(v * full)));
  EXPECT_TRUE(
      FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), static_cast<unsigned>(tone.size())));
  EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
}

// 32-bit sources (which libavcodec refuses) decode like 16- and 24-bit ones, window included,
// and export.
TEST(FlacClip, SourcesOfEveryIntegerWidthDecodeAndExport) {
  testsupport::TempDir dir("flac");
  for (const unsigned bits : {16u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    const fs::path source = dir.path() / ("source" + std::to_string(bits) + ".flac");
    write_flac(source, bits, 48000, tone(48000 * 3, 440, 0.25));
    const auto sound = decode_sound_file(source.string(), 0.5, 2.5);
    ASSERT_TRUE(sound.has_value()) << sound.error().message;
    EXPECT_NEAR(sound->duration, 2.0, 1e-9);
    EXPECT_NEAR(sound->loudness, -16, 0.5);

    const fs::path clip = dir.path() / ("clip" + std::to_string(bits) + ".flac");
    const auto exported = export_clip(source.string(), clip.string(), 1.0, 2.0);
    ASSERT_TRUE(exported.has_value()) << exported.error().message;
    const DecodedFlac decoded = decode_flac(clip);
    EXPECT_EQ(decoded.samples.size(), 48000u);
    EXPECT_GT(*std::ranges::max_element(decoded.samples), 1000);
  }
}

TEST(FlacClip, WriteFailuresKeepTheOriginal) {
  testsupport::TempDir dir("flac");
  const fs::path source = dir.path() / "source.flac";
  write_bytes(source, *encode_flac_clip(tone(48000 * 2, 440, 0.25)));

  const auto missing = export_clip(source.string(), (dir.path() / "no" / "clip.flac").string(), std::nullopt,
                                   std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "unwritable");
  EXPECT_EQ(missing.error().status, 409);
  EXPECT_EQ(missing.error().message, "The clip couldn't be written: No such file or directory");

  // A file-size limit below the clip's size makes the write fail part way.
  const std::string original = read_bytes(source);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit small{1000, limit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto failed = export_clip(source.string(), source.string(), std::nullopt, std::nullopt);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message, ::testing::StartsWith("The clip couldn't be written: File too large"));
  EXPECT_EQ(read_bytes(source), original);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quavora::sounds
