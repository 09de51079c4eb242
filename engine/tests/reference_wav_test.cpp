// WAV decoding, frame levels, the percentile rule and the reference summary JSON.
#include "reference/reference_wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dsp/sinc_resampler.hpp"
#include "quavora/common/json_out.hpp"

namespace quavora::engine {
namespace {

std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
  return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

const std::string kGuidPcm = bytes({0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
const std::string kGuidFloat = bytes({0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});

// A "fmt " chunk; unset fields follow from the others, and the body is cut or zero-padded to
// `length` bytes.
struct Fmt {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  std::optional<std::uint16_t> block_align;
  std::optional<std::uint32_t> byte_rate;
  std::uint32_t length = 16;
  std::optional<std::uint16_t> extension;  // cbSize: 0, or 22 for the extensible tag
  std::uint16_t valid_bits = 0;
  std::string subformat = kGuidPcm;

  std::string chunk() const {
    const std::uint16_t align = block_align.value_or(static_cast<std::uint16_t>(channels * bits / 8));
    std::string body =
        le16(tag) + le16(channels) + le32(rate) + le32(byte_rate.value_or(align * rate)) + le16(align) + le16(bits);
    body += le16(extension.value_or(tag == 0xFFFE ? 22 : 0));
    body += le16(valid_bits) + le32(0x3) + subformat;
    body.resize(length, '\0');
    return "fmt " + le32(length) + body;
  }
};

Fmt extensible(std::uint16_t bits, std::uint16_t valid_bits = 0, const std::string& subformat = kGuidPcm) {
  return Fmt{.tag = 0xFFFE, .bits = bits, .length = 40, .valid_bits = valid_bits, .subformat = subformat};
}

std::string chunk(std::string_view id, const std::string& body) {
  return std::string(id) + le32(static_cast<std::uint32_t>(body.size())) + body;
}
std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}
std::string wav(const Fmt& fmt, const std::string& data) { return riff(fmt.chunk() + chunk("data", data)); }

std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (auto s : samples) out += le16(static_cast<std::uint16_t>(s));
  return out;
}
std::string f32(const std::vector<float>& samples) {
  std::string out;
  for (float s : samples) out += le32(std::bit_cast<std::uint32_t>(s));
  return out;
}

struct LayoutCase {
  const char* name;
  std::string file;
  std::vector<float> expected;
};

TEST(ReadReferenceWav, DecodesEveryAcceptedLayoutExactlyAt16kHz) {
  const std::vector<LayoutCase> cases = {
      {"pcm8 is unsigned", wav(Fmt{.bits = 8}, bytes({0, 128, 255})), {-1.0f, 0.0f, 127.0f / 128.0f}},
      {"pcm16", wav(Fmt{}, pcm16({-32768, 32767, 1, 0})), {-1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f, 0.0f}},
      {"pcm24 in 3 bytes",
       wav(Fmt{.bits = 24}, bytes({0, 0, 0x80, 0, 0, 0x40, 0xFF, 0xFF, 0xFF})),
       {-1.0f, 0.5f, -1.0f / 8388608.0f}},
      {"pcm32", wav(Fmt{.bits = 32}, le32(0x80000000u) + le32(0x40000000u)), {-1.0f, 0.5f}},
      {"pcm 18-byte fmt, extension size ignored", wav(Fmt{.length = 18, .extension = 7}, pcm16({16384})), {0.5f}},
      {"pcm 40-byte fmt", wav(Fmt{.bits = 24, .length = 40}, bytes({0, 0, 0x40})), {0.5f}},
      {"float, values not clipped", wav(Fmt{.tag = 3, .bits = 32}, f32({0.25f, -1.5f, 3.0f})), {0.25f, -1.5f, 3.0f}},
      {"float 18-byte fmt", wav(Fmt{.tag = 3, .bits = 32, .length = 18}, f32({-0.125f})), {-0.125f}},
      {"extensible pcm16", wav(extensible(16), pcm16({-16384})), {-0.5f}},
      // The top byte of the container is ignored and bit 23 is the sign.
      {"extensible 24 in 4 bytes", wav(extensible(32, 24), bytes({0, 0, 0x40, 0xAB, 0, 0, 0x80, 0x00})), {0.5f, -1.0f}},
      {"extensible float", wav(extensible(32, 0, kGuidFloat), f32({0.75f})), {0.75f}},
      {"extensible with a longer fmt chunk",
       wav(
           [] {
             auto f = extensible(16);
             f.length = 48;
             return f;
           }(),
           pcm16({8192})),
       {0.25f}},
      {"chunks around fmt and after data",
       riff(chunk("LIST", "INFOabcd") + Fmt{}.chunk() + chunk("fact", le32(2)) + chunk("junk", "xyz") +
            std::string(1, '\0') + chunk("data", pcm16({16384, -16384})) + chunk("LIST", "trailing")),
       {0.5f, -0.5f}},
      // Impulses would be smeared by any resampler: at 16 kHz none may be involved.
      {"16 kHz impulses untouched",
       wav(Fmt{}, pcm16({0, 32767, 0, 0, -32768, 0})),
       {0.0f, 32767.0f / 32768.0f, 0.0f, 0.0f, -1.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = read_reference_wav(c.file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.expected);
  }
}

TEST(ReadReferenceWav, MixesEachFrameToTheMeanOfItsChannels) {
  const auto stereo = read_reference_wav(wav(Fmt{.channels = 2}, pcm16({32767, -32768, 16384, 0, -8192, -8192})));
  ASSERT_TRUE(stereo.has_value()) << stereo.error();
  EXPECT_EQ(*stereo, (std::vector<float>{(32767.0f / 32768.0f - 1.0f) / 2.0f, 0.25f, -0.25f}));

  const auto three = read_reference_wav(wav(Fmt{.channels = 3, .bits = 8}, bytes({255, 0, 128, 192, 192, 192})));
  ASSERT_TRUE(three.has_value()) << three.error();
  EXPECT_EQ(*three, (std::vector<float>{(127.0f / 128.0f + -1.0f + 0.0f) / 3.0f, 0.5f}));
}

TEST(ReadReferenceWav, ResamplesToTheRoundedExpectedLength) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {44100, 88200, 32000},                     // 2.0 s
      {48000, 4801, 1600},                       // 1600.33 rounds down
      {22050, 1, 1},                             // 0.73 rounds up
      {32000, 1, 1},                             // exactly one half rounds away from zero
      {32000, 3, 2},                             // 1.5 as well
      {8000, 3, 6},          {11025, 100, 145},  // 145.12
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frames << " frames");
    const std::vector<std::int16_t> pcm(c.frames * 2, 8192);
    const auto decoded = read_reference_wav(wav(Fmt{.channels = 2, .rate = c.rate}, pcm16(pcm)));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->size(), c.expected);
  }
}

TEST(ReadReferenceWav, ResampledAudioKeepsTheMixedLevel) {
  // Stereo 0.5 / 0.0 at 44.1 kHz: mixed first, then resampled.
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < 4410; ++i) pcm.insert(pcm.end(), {16384, 0});
  const auto decoded = read_reference_wav(wav(Fmt{.channels = 2, .rate = 44100}, pcm16(pcm)));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->size(), 1600u);
  for (std::size_t i = 100; i < 1500; ++i) ASSERT_NEAR((*decoded)[i], 0.25f, 0.01f) << i;
}

TEST(ReadReferenceWav, RefusesRatesNoRecordingUses) {
  const std::vector<std::int16_t> pcm(100, 4096);
  for (const std::uint32_t rate : {0u, 400u, 7999u, 384001u, 1000000u}) {
    const auto decoded = read_reference_wav(wav(Fmt{.rate = rate}, pcm16(pcm)));
    ASSERT_FALSE(decoded.has_value()) << rate;
    EXPECT_EQ(decoded.error(), "The wave format of the file is not supported.") << rate;
  }
  for (const std::uint32_t rate : {8000u, 384000u})
    EXPECT_TRUE(read_reference_wav(wav(Fmt{.rate = rate}, pcm16(pcm))).has_value()) << rate;
}

TEST(ReadReferenceWav, NonFiniteSamplesBecomeSilenceBeforeResampling) {
  std::vector<float> samples(4410, 0.25f);
  samples[2000] = std::numeric_limits<float>::quiet_NaN();
  samples[2001] = std::numeric_limits<float>::infinity();
  const auto decoded = read_reference_wav(wav(Fmt{.tag = 3, .rate = 44100, .bits = 32}, f32(samples)));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  for (const float v : *decoded) ASSERT_TRUE(std::isfinite(v));
}

struct ErrorCase {
  const char* name;
  std::string file;
  std::string message;
};

TEST(ReadReferenceWav, RefusesMalformedAndUnsupportedFilesWithTheirTexts) {
  const std::string kShort = "Failed to read enough bytes.";
  const std::string kBad = "Ill-formed WAVE file: ";
  const std::string kUnsupported = "The wave format of the file is not supported.";
  const std::string kTooWide = "The sample has more bits than the destination type.";
  const std::string one = pcm16({100});
  const std::vector<ErrorCase> cases = {
      {"empty", "", kShort},
      {"only part of RIFF", "RIF", kShort},
      {"not RIFF", "RIFX" + le32(4) + "WAVE", kBad + "no RIFF tag found"},
      {"no length", "RIFF", kShort},
      {"no form type", "RIFF" + le32(4), kShort},
      {"not WAVE", "RIFF" + le32(4) + "AVI ", kBad + "no WAVE tag found"},
      {"no chunks", riff(""), kShort},
      {"chunk header cut", riff("fmt " + le16(16)), kShort},
      {"data before fmt", riff(chunk("data", one) + Fmt{}.chunk()), kBad + "missing fmt chunk"},
      {"fmt shorter than 16", riff(Fmt{.length = 14}.chunk() + chunk("data", one)), kBad + "invalid fmt chunk size"},
      {"fmt body cut", riff("fmt " + le32(16) + le16(1) + le16(1)), kShort},
      {"zero channels", wav(Fmt{.channels = 0, .block_align = 2, .byte_rate = 32000}, one),
       kBad + "file contains zero channels"},
      {"bits beyond the block", wav(Fmt{.bits = 24, .block_align = 2}, one),
       kBad + "sample bits exceeds size of sample"},
      {"block align per channel too small", wav(Fmt{.channels = 2, .block_align = 3}, one),
       kBad + "sample bits exceeds size of sample"},
      {"8192 bytes per sample", wav(Fmt{.bits = 8, .block_align = 8192}, one),
       kBad + "sample bits exceeds size of sample"},
      {"byte rate off", wav(Fmt{.byte_rate = 32001}, one), kBad + "inconsistent fmt chunk"},
      // 2 * 2^31 wraps to 0 in 32 bits; the check must not wrap with it.
      {"byte rate product past 32 bits", wav(Fmt{.rate = 0x80000000u, .byte_rate = 0}, one),
       kBad + "inconsistent fmt chunk"},
      {"12 bits", wav(Fmt{.bits = 12, .block_align = 2}, one), kBad + "bits per sample is not a multiple of 8"},
      {"12 bits in 1 byte", wav(Fmt{.bits = 12, .block_align = 1}, one), kBad + "sample bits exceeds size of sample"},
      {"0 bits", wav(Fmt{.bits = 0, .block_align = 2}, one), kBad + "bits per sample is 0"},
      {"pcm 18-byte fmt with 32 bits", wav(Fmt{.bits = 32, .length = 18}, le32(1)),
       kBad + "bits per sample is not 8 or 16"},
      {"pcm 20-byte fmt", wav(Fmt{.length = 20}, one), kBad + "unexpected fmt chunk size"},
      {"pcm 18-byte fmt cut at the extension", riff("fmt " + le32(18) + Fmt{}.chunk().substr(8, 16)), kShort},
      {"float 40-byte fmt", wav(Fmt{.tag = 3, .bits = 32, .length = 40}, le32(0)), kBad + "unexpected fmt chunk size"},
      {"float with an extension", wav(Fmt{.tag = 3, .bits = 32, .length = 18, .extension = 2}, le32(0)),
       kBad + "unexpected WAVEFORMATEX size"},
      {"float of 16 bits", wav(Fmt{.tag = 3, .bits = 16}, one), kBad + "bits per sample is not 32"},
      {"float of 64 bits", wav(Fmt{.tag = 3, .bits = 64}, le32(0) + le32(0)), kBad + "bits per sample is not 32"},
      {"extensible 18-byte fmt",
       wav(
           [] {
             auto f = extensible(16);
             f.length = 18;
             return f;
           }(),
           one),
       kBad + "unexpected fmt chunk size"},
      {"extensible size 20",
       wav(
           [] {
             auto f = extensible(16);
             f.extension = 20;
             return f;
           }(),
           one),
       kBad + "unexpected WAVEFORMATEXTENSIBLE size"},
      {"extensible cut in the sub-format", riff(extensible(16).chunk().substr(0, 40)), kShort},
      {"extensible unknown sub-format", wav(extensible(16, 0, std::string(16, 'x')), one), kUnsupported},
      {"adpcm", wav(Fmt{.tag = 2, .bits = 8}, one), kUnsupported},
      {"unknown tag", wav(Fmt{.tag = 0x55, .bits = 8}, one), kUnsupported},
      {"data not whole samples", wav(Fmt{}, one + "x"), kBad + "data chunk length is not a multiple of sample size"},
      {"data not whole frames", wav(Fmt{.channels = 2}, one), kBad + "invalid data chunk length"},
      {"data longer than the file", riff(Fmt{}.chunk() + "data" + le32(100) + one + one), kShort},
      {"chunk longer than the file", riff(Fmt{}.chunk() + "LIST" + le32(1000) + "abc"), kShort},
      {"no data chunk", riff(Fmt{}.chunk() + chunk("LIST", "abcd")), kShort},
      {"fact cut", riff(Fmt{}.chunk() + "fact" + le32(4) + "ab"), kShort},
      {"empty data", wav(Fmt{}, ""), "reference WAV contains no samples"},
      {"empty data, layout never read", wav(Fmt{.bits = 8, .block_align = 2}, ""), "reference WAV contains no samples"},
      {"8 bits in 2 bytes", wav(Fmt{.bits = 8, .block_align = 2}, one), kUnsupported},
      {"20 valid bits in 3 bytes", wav(extensible(24, 20), bytes({0, 0, 0})), kUnsupported},
      {"extensible float of 64 bits", wav(extensible(64, 0, kGuidFloat), std::string(8, '\0')), kUnsupported},
      {"5-byte integers", wav(Fmt{.bits = 40}, std::string(5, '\0')), kTooWide},
      {"8191-byte integers of 8 bits", wav(Fmt{.bits = 8, .block_align = 8191}, std::string(8191, '\0')), kTooWide},
      // The layout is refused at the first sample, before its bytes are missed.
      {"unsupported layout, data cut", riff(Fmt{.bits = 8, .block_align = 2}.chunk() + "data" + le32(100)),
       kUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = read_reference_wav(c.file);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.message);
  }
}

TEST(AnalyzeReferenceSpan, FramesEvery160SamplesOverWholeFramesOnly) {
  struct Case {
    std::size_t length;
    std::vector<std::uint64_t> starts;
  };
  const std::vector<Case> cases = {
      {0, {0}}, {1, {0}}, {319, {0}}, {320, {0}}, {479, {0}}, {480, {0, 160}}, {639, {0, 160}}, {640, {0, 160, 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto levels = analyze_reference_span(std::vector<float>(c.length, 0.0f));
    EXPECT_EQ(levels.frame_starts, c.starts);
    EXPECT_EQ(levels.frame_db, std::vector<double>(c.starts.size(), -160.0));
  }
}

TEST(AnalyzeReferenceSpan, MeasuresEachFrameOver320Samples) {
  // Silence, then 0.5, then a loud tail too short to form a frame of its own.
  std::vector<float> x(320, 0.0f);
  x.resize(640, 0.5f);
  x.resize(799, 1.0f);
  const auto levels = analyze_reference_span(x);
  ASSERT_EQ(levels.frame_starts, (std::vector<std::uint64_t>{0, 160, 320}));
  EXPECT_DOUBLE_EQ(levels.frame_db[0], -160.0);
  EXPECT_NEAR(levels.frame_db[1], 20.0 * std::log10(std::sqrt(0.125)), 1e-9);  // half the frame at 0.5
  EXPECT_NEAR(levels.frame_db[2], 20.0 * std::log10(0.5), 1e-9);

  // A short block is measured as if padded with zeros to 320 samples.
  const auto short_block = analyze_reference_span(std::vector<float>(80, 1.0f));
  ASSERT_EQ(short_block.frame_db.size(), 1u);
  EXPECT_NEAR(short_block.frame_db[0], 20.0 * std::log10(0.5), 1e-9);

  // The floor holds for levels between silence and -160 dB as well.
  std::vector<float> tiny(320, 0.0f);
  tiny[0] = 1e-9f;
  EXPECT_DOUBLE_EQ(analyze_reference_span(tiny).frame_db[0], -160.0);
}

TEST(InterpolatedPercentile, InterpolatesBetweenRanksOfASortedCopy) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> values;
    double q;
    double expected;
  };
  const std::vector<Case> cases = {
      {{}, 0.5, 0.0},
      {{1, 2, 3, 4}, 0.5, 2.5},
      {{4, 1, 3, 2}, 0.5, 2.5},
      {{4, 1, 3, 2}, 0.25, 1.75},
      {{4, 1, 3, 2}, 0.0, 1.0},
      {{4, 1, 3, 2}, 1.0, 4.0},
      {{-160, -20, -40, -60, -30}, 0.2, -80.0},
      {{-7.5}, 0.0, -7.5},
      {{-7.5}, 0.3, -7.5},
      {{-7.5}, 1.0, -7.5},
      {{nan, 3, 1}, 0.0, 1.0},  // NaN sorts above everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "q = " << c.q << ", " << c.values.size() << " values");
    EXPECT_DOUBLE_EQ(interpolated_percentile(c.values, c.q), c.expected);
  }
}

TEST(WriteReferenceDetails, WritesTheTenMembersInByteOrderWithNonFiniteAsNull) {
  const ReferenceDetails details{.original_duration_seconds = 12.34,
                                 .requested_duration_seconds = 6.0,
                                 .selected_start_seconds = 1.5,
                                 .selected_duration_seconds = 6.0,
                                 .voiced_ratio = 0.875,
                                 .noise_floor_db = std::numeric_limits<double>::quiet_NaN(),
                                 .activity_threshold_db = -42.5,
                                 .peak = std::numeric_limits<double>::infinity(),
                                 .clipped_input_ratio = 0.000125,
                                 .optimized = true};
  const auto json = write_reference_details(details);
  EXPECT_TRUE(json["noiseFloorDb"].is_null());
  EXPECT_TRUE(json["peak"].is_null());
  EXPECT_EQ(json_out::dump(json),
            R"({"activityThresholdDb":-42.5,"clippedInputRatio":0.000125,"noiseFloorDb":null,"optimized":true,)"
            R"("originalDurationSeconds":12.34,"peak":null,"requestedDurationSeconds":6.0,)"
            R"("selectedDurationSeconds":6.0,"selectedStartSeconds":1.5,"voicedRatio":0.875})");
}

}  // namespace
}  // namespace quavora::engine
