// What simulated inputs deliver, what outputs keep, and the loopback between them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "sim_test_support.hpp"
#include "wav.hpp"

namespace quavora::audio::testing {
namespace {

using ::testing::Each;
using ::testing::Eq;

// A distinct value per device sample time and channel.
float marker(std::int64_t sample_time, std::size_t channel) {
  return static_cast<float>(sample_time % 1'000'003) / 1'048'576.0f + static_cast<float>(channel);
}

// Writes marker() at the sample times the buffer will be heard.
auto write_markers(SimulatedHost& host, std::uint16_t channels, std::uint32_t rate) {
  return [&host, channels, rate](std::span<float> data, const OutputTimestamps& stamps) {
    const std::int64_t first = host.sample_time(*stamps.playback, rate);
    for (std::size_t i = 0; i < data.size(); ++i) {
      data[i] = marker(first + static_cast<std::int64_t>(i / channels), i % channels);
    }
  };
}

class SimLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = open_manual("");
    ASSERT_TRUE(host_);
    out_ = *host_->device_for_uid("Quavora_UID");
    mic_ = *host_->device_for_uid("Quavora_2_UID");
  }
  std::unique_ptr<SimulatedHost> host_;
  DeviceId out_ = 0;
  DeviceId mic_ = 0;
};

TEST_F(SimLoopback, MicrophoneDeliversWhatWasPlayedAtTheSameSampleTimes) {
  Recorder played, heard;
  auto output = play_output(*host_, out_, config(2, 48000, 128), played, write_markers(*host_, 2, 48000));
  auto input = play_input(*host_, mic_, config(2, 48000, 480), heard);
  ASSERT_TRUE(host_->advance(500ms).has_value());
  output.reset();  // nothing is played from here on
  ASSERT_TRUE(host_->advance(100ms).has_value());

  const std::int64_t first_played = 128;  // the first buffer is heard one buffer after the start
  const std::int64_t stopped = 500 * 48;  // frames at 500 ms
  std::size_t matched = 0;
  for (const auto& call : heard.inputs) {
    const std::int64_t first = host_->sample_time(*call.stamps.capture, 48000);
    for (std::size_t i = 0; i < call.samples.size(); ++i) {
      const std::int64_t s = first + static_cast<std::int64_t>(i / 2);
      const float expected = s >= first_played && s < stopped ? marker(s, i % 2) : 0.0f;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(call.samples[i]), std::bit_cast<std::uint32_t>(expected))
          << "sample time " << s << ", channel " << i % 2;
      matched += expected != 0.0f;
    }
  }
  EXPECT_GT(matched, 2u * 23'000);
}

TEST_F(SimLoopback, StreamsPlayingIntoOneDeviceAreMixedAndOtherRatesAreNotHeard) {
  Recorder a, b, heard, heard_44k;
  auto first = play_output(*host_, out_, config(2, 48000, 64), a,
                           [](std::span<float> d, const OutputTimestamps&) { std::fill(d.begin(), d.end(), 0.25f); });
  auto second = play_output(*host_, out_, config(2, 48000, 480), b,
                            [](std::span<float> d, const OutputTimestamps&) { std::fill(d.begin(), d.end(), 0.5f); });
  auto input = play_input(*host_, mic_, config(2, 48000, 480), heard);
  ASSERT_TRUE(host_->advance(100ms).has_value());
  ASSERT_GE(heard.inputs.size(), 9u);
  EXPECT_THAT(heard.inputs[0].samples[0], Eq(0.0f));  // before anything was heard
  for (std::size_t k = 1; k < heard.inputs.size(); ++k) EXPECT_THAT(heard.inputs[k].samples, Each(0.75f)) << k;

  input.reset();
  auto other_rate = play_input(*host_, mic_, config(2, 44100, 441), heard_44k);
  ASSERT_TRUE(host_->advance(50ms).has_value());
  ASSERT_FALSE(heard_44k.inputs.empty());
  for (const auto& call : heard_44k.inputs) EXPECT_THAT(call.samples, Each(0.0f));
}

std::string source_device(std::string_view source) {
  return R"([{"name": "Mic", "input": {"channels": 1, "source": )" + std::string(source) + "}}]";
}

std::vector<float> record(std::string_view source, std::uint32_t frames, std::chrono::milliseconds length,
                          std::uint16_t channels = 1) {
  std::string json = source_device(source);
  if (channels != 1) json.replace(json.find("\"channels\": 1"), 13, "\"channels\": " + std::to_string(channels));
  auto host = open_manual(json);
  if (!host) return {};
  Recorder rec;
  auto stream = play_input(*host, 1, config(channels, 48000, frames), rec);
  EXPECT_TRUE(host->advance(length).has_value());
  std::vector<float> all;
  for (const auto& call : rec.inputs) all.insert(all.end(), call.samples.begin(), call.samples.end());
  return all;
}

TEST(SimSources, ToneAndBurstsFollowTheStreamFrame) {
  const auto sine = record(R"({"kind": "sine", "frequency": 1000, "amplitude": 0.5})", 480, 20ms);
  ASSERT_EQ(sine.size(), 960u);
  for (std::size_t n = 0; n < sine.size(); ++n) {
    ASSERT_NEAR(sine[n], 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 48000.0), 1e-6) << n;
  }
  const auto bursts = record(R"({"kind": "bursts", "frequency": 1000, "amplitude": 0.5, "on_ms": 5, "off_ms": 5})",
                             128, 25ms);
  ASSERT_GE(bursts.size(), 960u);
  for (std::size_t n = 0; n < 960; ++n) {
    const bool on = (n / 240) % 2 == 0;
    ASSERT_FLOAT_EQ(bursts[n], on ? sine[n] : 0.0f) << n;
  }
}

TEST(SimSources, SeededNoiseIsTheSameWhateverTheBufferSize) {
  const auto a = record(R"({"kind": "noise", "seed": 7, "amplitude": 0.3})", 480, 100ms, 2);
  const auto b = record(R"({"kind": "noise", "seed": 7, "amplitude": 0.3})", 64, 100ms, 2);
  const auto other = record(R"({"kind": "noise", "seed": 8, "amplitude": 0.3})", 480, 100ms, 2);
  ASSERT_EQ(a.size(), 9600u);
  ASSERT_GE(b.size(), a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
  EXPECT_NE(a, std::vector<float>(other.begin(), other.begin() + static_cast<std::ptrdiff_t>(a.size())));
  double sum = 0.0;
  for (float x : a) {
    ASSERT_LE(std::abs(x), 0.3f);
    sum += x;
  }
  EXPECT_LT(std::abs(sum / static_cast<double>(a.size())), 0.02);
  EXPECT_NE(a[0], a[1]);  // channels differ
}

class SimWavFiles : public ::testing::Test {
 protected:
  std::filesystem::path path(std::string_view name) {
    auto p = std::filesystem::temp_directory_path() /
             ("sim-audio-" + std::to_string(::getpid()) + "-" + std::string(name));
    made_.push_back(p);
    return p;
  }
  void TearDown() override {
    for (const auto& p : made_) std::filesystem::remove(p);
  }
  std::vector<std::filesystem::path> made_;
};

void write_pcm16(const std::filesystem::path& path, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  const auto u32 = [](std::ostream& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o.put(static_cast<char>(v >> (8 * i)));
  };
  const auto u16 = [](std::ostream& o, std::uint16_t v) {
    o.put(static_cast<char>(v));
    o.put(static_cast<char>(v >> 8));
  };
  std::ofstream o(path, std::ios::binary);
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  o << "RIFF";
  u32(o, 36 + data + 12);
  o << "WAVE" << "LIST";  // a chunk the reader must step over
  u32(o, 4);
  o << "INFO";
  o << "fmt ";
  u32(o, 16);
  u16(o, 1);
  u16(o, 1);
  u32(o, rate);
  u32(o, rate * 2);
  u16(o, 2);
  u16(o, 16);
  o << "data";
  u32(o, data);
  for (auto s : samples) u16(o, static_cast<std::uint16_t>(s));
}

TEST_F(SimWavFiles, SourcePlaysTheFileLoopedOrOnce) {
  const auto file = path("pcm16.wav");
  write_pcm16(file, 48000, {0, 16384, -32768, 8192});
  const std::string looped = R"({"kind": "wav", "path": ")" + file.string() + R"("})";
  const std::string once = R"({"kind": "wav", "path": ")" + file.string() + R"(", "loop": false})";
  const auto a = record(looped, 64, 2ms, 2);  // mono file on a stereo stream
  ASSERT_GE(a.size(), 16u);
  EXPECT_EQ(std::vector<float>(a.begin(), a.begin() + 16),
            (std::vector<float>{0, 0, 0.5f, 0.5f, -1, -1, 0.25f, 0.25f, 0, 0, 0.5f, 0.5f, -1, -1, 0.25f, 0.25f}));
  const auto b = record(once, 64, 2ms);
  EXPECT_EQ(std::vector<float>(b.begin(), b.begin() + 6), (std::vector<float>{0, 0.5f, -1, 0.25f, 0, 0}));

  // A float file at half the stream's rate is interpolated.
  const auto half = path("f32-24k.wav");
  {
    auto writer = sim::WavWriter::create(half, 24000, 1);
    ASSERT_TRUE(writer.has_value());
    const float samples[] = {0.0f, 1.0f, -1.0f};
    writer->write(samples);
  }
  const auto c = record(R"({"kind": "wav", "loop": false, "path": ")" + half.string() + R"("})", 64, 2ms);
  EXPECT_EQ(std::vector<float>(c.begin(), c.begin() + 7), (std::vector<float>{0, 0.5f, 1, 0, -1, -0.5f, 0}));

  auto missing = open_manual(source_device(R"({"kind": "wav", "path": "/nonexistent.wav"})"));
  auto stream =
      missing->build_input_stream(1, config(1, 48000), [](std::span<const float>, const InputTimestamps&) {}, {});
  ASSERT_FALSE(stream.has_value());
  EXPECT_THAT(stream.error(), ::testing::HasSubstr("Could not read WAV file /nonexistent.wav"));
}

TEST_F(SimWavFiles, CaptureAndWavSinksKeepWhatWasPlayed) {
  const auto file = path("sink.wav");
  auto host = open_manual(R"([
    {"name": "Cap", "uid": "cap", "output": {"sink": {"kind": "capture", "seconds": 1}},
     "faults": {"stalls": [{"at_ms": 20, "duration_ms": 20, "mode": "skip"}]}},
    {"name": "Small", "output": {"sink": {"kind": "capture", "seconds": 0.01}}},
    {"name": "File", "output": {"sink": {"kind": "wav", "path": ")" + file.string() + R"("}}}])");
  ASSERT_TRUE(host);
  Recorder a, b, c;
  auto cap = play_output(*host, 1, config(2, 48000, 480), a, write_markers(*host, 2, 48000));
  auto small = play_output(*host, 2, config(2, 48000, 480), b, write_markers(*host, 2, 48000));
  auto wav = play_output(*host, 3, config(2, 48000, 480), c, write_markers(*host, 2, 48000));
  ASSERT_TRUE(host->advance(50ms).has_value());

  auto captured = host->captured("Cap");
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(host->captured("cap").size(), 1u);
  const CapturedAudio& got = captured[0];
  EXPECT_EQ(got.sample_rate, 48000u);
  EXPECT_EQ(got.channels, 2);
  EXPECT_EQ(got.first_sample_time, 480);
  EXPECT_EQ(got.dropped_frames, 0u);
  // Buffers 0, 1, 4, 5 were played; the skipped 2 and 3 left silence at their sample times.
  ASSERT_EQ(got.samples.size(), 2u * 480 * 6);
  for (std::size_t i = 0; i < got.samples.size(); ++i) {
    const std::int64_t s = 480 + static_cast<std::int64_t>(i / 2);
    const bool skipped = s >= 3 * 480 && s < 5 * 480;
    ASSERT_EQ(got.samples[i], skipped ? 0.0f : marker(s, i % 2)) << i;
  }

  auto small_captured = host->captured("Small");
  ASSERT_EQ(small_captured.size(), 1u);
  EXPECT_EQ(small_captured[0].samples.size(), 2u * 480);
  EXPECT_EQ(small_captured[0].dropped_frames, 480u * 5);

  wav.reset();  // completes the file
  // Float as common writers and readers have it: the extensible format with the IEEE float
  // sub-format, and a fact chunk with the frame count.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return v;
  };
  ASSERT_GE(bytes.size(), 80u);
  EXPECT_EQ(bytes.substr(12, 4), "fmt ");
  EXPECT_EQ(le(16, 4), 40u);
  EXPECT_EQ(le(20, 2), 0xFFFEu);
  EXPECT_EQ(le(36, 2), 22u);
  EXPECT_EQ(le(40, 4), 3u) << "front left and right";
  EXPECT_EQ(bytes.substr(44, 16), std::string("\x03\0\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 16));
  EXPECT_EQ(bytes.substr(60, 4), "fact");
  EXPECT_EQ(le(68, 4), 480u * 6);
  EXPECT_EQ(bytes.substr(72, 4), "data");
  EXPECT_EQ(le(4, 4), bytes.size() - 8);
  EXPECT_EQ(le(76, 4), bytes.size() - 80);
  auto read = sim::read_wav(file);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->sample_rate, 48000u);
  EXPECT_EQ(read->channels, 2);
  ASSERT_EQ(read->samples.size(), 2u * 480 * 6);
  for (std::size_t i = 0; i < read->samples.size(); ++i) {
    ASSERT_EQ(read->samples[i], marker(480 + static_cast<std::int64_t>(i / 2), i % 2)) << i;
  }

  host->clear_captured();
  EXPECT_TRUE(host->captured("Cap").empty());
}

}  // namespace
}  // namespace quavora::audio::testing
