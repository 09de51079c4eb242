#include "reference/reference_wav.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "dsp/sinc_resampler.hpp"

namespace quavora::engine {
namespace {

constexpr std::string_view kShortRead = "Failed to read enough bytes.";
constexpr std::string_view kUnsupported = "The wave format of the file is not supported.";
constexpr std::uint32_t kMinSampleRate = 8'000;
constexpr std::uint32_t kMaxSampleRate = 384'000;
constexpr std::string_view kTooWide = "The sample has more bits than the destination type.";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> ill_formed(std::string_view what) {
  return std::unexpected("Ill-formed WAVE file: " + std::string(what));
}

// Little-endian cursor over the file; every read fails once the bytes run out.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  const unsigned char* here() const { return reinterpret_cast<const unsigned char*>(bytes_.data()) + pos_; }

  std::optional<std::string_view> tag() {
    if (remaining() < 4) return std::nullopt;
    const auto out = bytes_.substr(pos_, 4);
    pos_ += 4;
    return out;
  }
  std::optional<std::uint16_t> u16() {
    if (remaining() < 2) return std::nullopt;
    const auto* p = here();
    pos_ += 2;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::optional<std::uint32_t> u32() {
    if (remaining() < 4) return std::nullopt;
    const auto* p = here();
    pos_ += 4;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  bool skip(std::uint64_t n) {
    if (remaining() < n) return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

enum class SampleKind { integer, ieee_float };

struct WavFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bytes_per_sample = 0;  // container size
  std::uint16_t bits = 0;              // significant bits
  SampleKind kind = SampleKind::integer;
};

constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// Sub-format identifiers of the extensible format, as stored in the file.
constexpr unsigned char kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr unsigned char kSubtypeFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Parses a "fmt " chunk body of `length` bytes and leaves the reader after it.
std::expected<WavFormat, std::string> read_fmt_chunk(ByteReader& in, std::uint32_t length) {
  const std::size_t body_start = in.position();
  if (length < 16) return ill_formed("invalid fmt chunk size");
  if (in.remaining() < 16) return fail(kShortRead);
  const auto tag = in.u16();
  const auto channels = in.u16();
  const auto sample_rate = in.u32();
  const auto byte_rate = in.u32();
  const auto block_align = in.u16();
  const auto bits = in.u16();

  if (*channels == 0) return ill_formed("file contains zero channels");
  const std::uint32_t bytes_per_sample = *block_align / *channels;
  if (bytes_per_sample >= 8192 || *bits > bytes_per_sample * 8) return ill_formed("sample bits exceeds size of sample");
  if (static_cast<std::uint64_t>(*byte_rate) != static_cast<std::uint64_t>(*block_align) * *sample_rate)
    return ill_formed("inconsistent fmt chunk");
  if (*bits % 8 != 0) return ill_formed("bits per sample is not a multiple of 8");
  if (*bits == 0) return ill_formed("bits per sample is 0");

  WavFormat format{.channels = *channels,
                   .sample_rate = *sample_rate,
                   .bytes_per_sample = static_cast<std::uint16_t>(bytes_per_sample),
                   .bits = *bits,
                   .kind = SampleKind::integer};
  switch (*tag) {
    case kTagPcm: {
      if (length != 16 && length != 18 && length != 40) return ill_formed("unexpected fmt chunk size");
      if (length != 16) {
        if (!in.u16()) return fail(kShortRead);  // extension size, meaningless for PCM
        if (*bits != 8 && *bits != 16 && *bits != 24) return ill_formed("bits per sample is not 8 or 16");
      }
      break;
    }
    case kTagFloat: {
      if (length != 16 && length != 18) return ill_formed("unexpected fmt chunk size");
      if (length == 18) {
        const auto extension = in.u16();
        if (!extension) return fail(kShortRead);
        if (*extension != 0) return ill_formed("unexpected WAVEFORMATEX size");
      }
      if (*bits != 32) return ill_formed("bits per sample is not 32");
      format.kind = SampleKind::ieee_float;
      break;
    }
    case kTagExtensible: {
      if (length < 40) return ill_formed("unexpected fmt chunk size");
      const auto extension = in.u16();
      if (!extension) return fail(kShortRead);
      if (*extension != 22) return ill_formed("unexpected WAVEFORMATEXTENSIBLE size");
      const auto valid_bits = in.u16();
      const auto channel_mask = in.u32();
      if (!channel_mask || in.remaining() < 16) return fail(kShortRead);
      const unsigned char* subtype = in.here();
      in.skip(16);
      if (std::memcmp(subtype, kSubtypePcm, 16) == 0) {
        format.kind = SampleKind::integer;
      } else if (std::memcmp(subtype, kSubtypeFloat, 16) == 0) {
        format.kind = SampleKind::ieee_float;
      } else {
        return fail(kUnsupported);
      }
      if (*valid_bits != 0) format.bits = *valid_bits;
      break;
    }
    default:
      return fail(kUnsupported);
  }
  // Anything after the fields we know (a longer extensible block, PCM's padding to 40) is skipped.
  const std::size_t consumed = in.position() - body_start;
  if (!in.skip(std::uint64_t{length} - consumed)) return fail(kShortRead);
  return format;
}

using SampleDecoder = float (*)(const unsigned char*, float scale);

float decode_u8(const unsigned char* p, float scale) { return static_cast<float>(int{p[0]} - 128) / scale; }
float decode_i16(const unsigned char* p, float scale) {
  return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / scale;
}
float decode_i24(const unsigned char* p, float scale) {
  const std::uint32_t raw = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
  return static_cast<float>(static_cast<std::int32_t>(raw << 8) >> 8) / scale;
}
std::uint32_t load_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
float decode_i32(const unsigned char* p, float scale) {
  return static_cast<float>(static_cast<std::int32_t>(load_u32(p))) / scale;
}
float decode_f32(const unsigned char* p, float) { return std::bit_cast<float>(load_u32(p)); }

// The decoder for a sample layout, or the error its first sample gives.
std::expected<SampleDecoder, std::string> sample_decoder(const WavFormat& format) {
  const auto bytes = format.bytes_per_sample;
  const auto bits = format.bits;
  if (format.kind == SampleKind::ieee_float) {
    if (bytes == 4 && bits == 32) return decode_f32;
    return fail(kUnsupported);
  }
  if (bytes == 1 && bits == 8) return decode_u8;
  if (bytes == 2 && bits == 16) return decode_i16;
  if (bytes == 3 && bits == 24) return decode_i24;
  if (bytes == 4 && bits == 24) return decode_i24;  // low 3 bytes of a 4-byte container
  if (bytes == 4 && bits == 32) return decode_i32;
  if (bytes > 4) return fail(kTooWide);
  return fail(kUnsupported);
}

std::vector<float> to_reference_rate(std::vector<float> mono, std::uint32_t rate) {
  if (rate == kReferenceRate) return mono;
  const std::uint64_t n = mono.size();
  SincResampler resampler(rate, kReferenceRate);
  std::vector<float> out = resampler.push(mono);
  const std::vector<float> flush(rate / 50, 0.0f);  // 20 ms of silence
  resampler.push_into(flush, out);
  // n * 16000 / rate, rounded half away from zero. A zero rate (passed through unscaled)
  // has no expected length.
  if (rate != 0) {
    const std::uint64_t expected = (2 * n * kReferenceRate + rate) / (2 * std::uint64_t{rate});
    if (expected < out.size()) out.resize(static_cast<std::size_t>(expected));
  }
  return out;
}

}  // namespace

std::expected<std::vector<float>, std::string> read_reference_wav(std::string_view bytes) {
  ByteReader in(bytes);
  const auto riff = in.tag();
  if (!riff) return fail(kShortRead);
  if (*riff != "RIFF") return ill_formed("no RIFF tag found");
  if (!in.u32()) return fail(kShortRead);  // RIFF length, not trusted
  const auto wave = in.tag();
  if (!wave) return fail(kShortRead);
  if (*wave != "WAVE") return ill_formed("no WAVE tag found");

  std::optional<WavFormat> format;
  std::uint32_t data_length = 0;
  for (;;) {
    const auto id = in.tag();
    const auto length = in.u32();
    if (!id || !length) return fail(kShortRead);
    if (*id == "fmt ") {
      auto parsed = read_fmt_chunk(in, *length);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      format = *parsed;
    } else if (*id == "fact") {
      if (!in.skip(4)) return fail(kShortRead);
    } else if (*id == "data") {
      if (!format) return ill_formed("missing fmt chunk");
      data_length = *length;
      break;
    } else if (!in.skip(std::uint64_t{*length} + (*length & 1))) {  // odd chunks carry a pad byte
      return fail(kShortRead);
    }
  }
  // Rates far outside what a voice recording uses only blow up the resampler.
  if (format->sample_rate < kMinSampleRate || format->sample_rate > kMaxSampleRate) return fail(kUnsupported);

  const std::uint64_t sample_count = data_length / format->bytes_per_sample;
  if (sample_count * format->bytes_per_sample != data_length)
    return ill_formed("data chunk length is not a multiple of sample size");
  if (sample_count % format->channels != 0) return ill_formed("invalid data chunk length");

  std::vector<float> mono;
  if (sample_count > 0) {
    const auto decode = sample_decoder(*format);
    if (!decode) return std::unexpected(decode.error());
    if (in.remaining() < data_length) return fail(kShortRead);
    const float scale =
        format->kind == SampleKind::integer ? std::ldexp(1.0f, static_cast<int>(format->bits) - 1) : 1.0f;
    const std::size_t channels = format->channels;
    const std::size_t stride = format->bytes_per_sample;
    const std::size_t frames = static_cast<std::size_t>(sample_count / channels);
    mono.resize(frames);
    const unsigned char* p = in.here();
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = (*decode)(p, scale);
      p += stride;
      for (std::size_t c = 1; c < channels; ++c, p += stride) sum += (*decode)(p, scale);
      const float mean = sum / static_cast<float>(channels);
      mono[f] = std::isfinite(mean) ? mean : 0.0f;  // one NaN must not smear over the resampler's taps
    }
  }
  if (mono.empty()) return fail("reference WAV contains no samples");
  return to_reference_rate(std::move(mono), format->sample_rate);
}

FrameLevels analyze_reference_span(std::span<const float> samples) {
  std::vector<float> padded;
  if (samples.size() < kSpanFrameLength) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(kSpanFrameLength, 0.0f);
    samples = padded;
  }
  const std::size_t frames = (samples.size() - kSpanFrameLength) / kSpanFrameHop + 1;
  FrameLevels levels;
  levels.frame_starts.reserve(frames);
  levels.frame_db.reserve(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t start = k * kSpanFrameHop;
    double energy = 0.0;
    for (std::size_t i = start; i < start + kSpanFrameLength; ++i) {
      const double x = samples[i];
      energy += x * x;
    }
    const double rms = std::sqrt(energy / static_cast<double>(kSpanFrameLength));
    levels.frame_starts.push_back(start);
    levels.frame_db.push_back(20.0 * std::log10(std::max(rms + 1e-12, 1e-8)));
  }
  return levels;
}

namespace {

// Sort key giving the IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::uint64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace

double interpolated_percentile(std::span<const double> values, double q) {
  if (values.empty()) return 0.0;
  std::vector<double> sorted(values.begin(), values.end());
  std::ranges::sort(sorted, {}, total_order_key);
  if (!(q >= 0.0)) q = 0.0;  // NaN too
  if (q > 1.0) q = 1.0;
  const double e = q * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(e));
  const auto j = static_cast<std::size_t>(std::ceil(e));
  return sorted[i] + (e - static_cast<double>(i)) * (sorted[j] - sorted[i]);
}

json_out::Json write_reference_details(const ReferenceDetails& details) {
  const auto number = [](double value) {
    return std::isfinite(value) ? json_out::Json(value) : json_out::Json(nullptr);
  };
  json_out::Json out = json_out::Json::object();
  out["originalDurationSeconds"] = number(details.original_duration_seconds);
  out["requestedDurationSeconds"] = number(details.requested_duration_seconds);
  out["selectedStartSeconds"] = number(details.selected_start_seconds);
  out["selectedDurationSeconds"] = number(details.selected_duration_seconds);
  out["voicedRatio"] = number(details.voiced_ratio);
  out["noiseFloorDb"] = number(details.noise_floor_db);
  out["activityThresholdDb"] = number(details.activity_threshold_db);
  out["peak"] = number(details.peak);
  out["clippedInputRatio"] = number(details.clipped_input_ratio);
  out["optimized"] = details.optimized;
  return out;
}

}  // namespace quavora::engine
