// read_reference_wav against libsndfile on files libsndfile writes: both readers must see the
// same samples, and those must be the ones written.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "reference/reference_wav.hpp"

namespace quavora::engine {
namespace {

// A growable in-memory file for libsndfile's virtual I/O.
struct MemoryFile {
  std::string bytes;
  sf_count_t position = 0;
};

MemoryFile& file_of(void* user) { return *static_cast<MemoryFile*>(user); }

SF_VIRTUAL_IO memory_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return static_cast<sf_count_t>(file_of(user).bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* user) {
    MemoryFile& f = file_of(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? f.position
                                                 : static_cast<sf_count_t>(f.bytes.size());
    f.position = std::max<sf_count_t>(0, base + offset);
    return f.position;
  };
  io.read = [](void* out, sf_count_t count, void* user) {
    MemoryFile& f = file_of(user);
    const sf_count_t size = static_cast<sf_count_t>(f.bytes.size());
    const sf_count_t n = std::clamp<sf_count_t>(size - f.position, 0, count);
    std::memcpy(out, f.bytes.data() + f.position, static_cast<std::size_t>(n));
    f.position += n;
    return n;
  };
  io.write = [](const void* in, sf_count_t count, void* user) {
    MemoryFile& f = file_of(user);
    const auto end = static_cast<std::size_t>(f.position + count);
    if (end > f.bytes.size()) {
      f.bytes.resize(end);
    }
    std::memcpy(f.bytes.data() + f.position, in, static_cast<std::size_t>(count));
    f.position += count;
    return count;
  };
  io.tell = [](void* user) { return file_of(user).position; };
  return io;
}

// Writes interleaved frames; int samples go through sf_writef_int, so the file holds exactly
// the codes given (left-aligned in 32 bits). sf_writef_float would scale by 2^(bits-1) - 1 on
// the way in, while reading divides by 2^(bits-1).
template <typename Sample>
std::string write_wav(int format, int channels, int rate, const std::vector<Sample>& interleaved) {
  SF_VIRTUAL_IO io = memory_io();
  MemoryFile file;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (sf == nullptr) {
    ADD_FAILURE() << "sf_open_virtual: " << sf_strerror(nullptr);
    return {};
  }
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
  sf_count_t written = 0;
  if constexpr (std::is_same_v<Sample, float>) {
    written = sf_writef_float(sf, interleaved.data(), frames);
  } else {
    written = sf_writef_int(sf, interleaved.data(), frames);
  }
  EXPECT_EQ(written, frames) << sf_strerror(sf);
  EXPECT_EQ(sf_close(sf), 0);
  return file.bytes;
}

struct SndfileMono {
  SF_INFO info{};
  std::vector<float> samples;  // channels mixed by their mean
};

// libsndfile's float read scales integer codes by 1 / 2^(bits-1) and passes float data through.
SndfileMono read_with_sndfile(const std::string& bytes) {
  SF_VIRTUAL_IO io = memory_io();
  MemoryFile file{bytes, 0};
  SndfileMono out;
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &out.info, &file);
  if (sf == nullptr) {
    ADD_FAILURE() << "sf_open_virtual: " << sf_strerror(nullptr);
    return out;
  }
  const auto channels = static_cast<std::size_t>(out.info.channels);
  std::vector<float> interleaved(static_cast<std::size_t>(out.info.frames) * channels);
  EXPECT_EQ(sf_readf_float(sf, interleaved.data(), out.info.frames), out.info.frames);
  sf_close(sf);
  out.samples.resize(static_cast<std::size_t>(out.info.frames));
  for (std::size_t f = 0; f < out.samples.size(); ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      sum += interleaved[f * channels + c];
    }
    out.samples[f] = sum / static_cast<float>(channels);
  }
  return out;
}

// Full-scale extremes, a step either side of zero and half scale first, then noise over the
// whole range; an odd frame count leaves odd-length data chunks for the 8- and 24-bit formats.
std::vector<std::int32_t> integer_codes(int bits, std::size_t count, std::uint32_t seed) {
  const std::int64_t top = std::int64_t{1} << (bits - 1);
  std::vector<std::int64_t> codes = {-top, top - 1, 0, 1, -1, top / 2, -top / 2};
  while (codes.size() < count) {
    seed = seed * 1664525u + 1013904223u;
    codes.push_back(static_cast<std::int64_t>(seed >> (32 - bits)) - top);
  }
  codes.resize(count);
  std::vector<std::int32_t> left_aligned;
  for (const std::int64_t c : codes) {
    left_aligned.push_back(static_cast<std::int32_t>(c * (std::int64_t{1} << (32 - bits))));
  }
  return left_aligned;
}

std::vector<float> float_samples(std::size_t count, std::uint32_t seed) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -3.0f, 1e-20f, 0.25f};  // not clipped
  while (values.size() < count) {
    seed = seed * 1664525u + 1013904223u;
    values.push_back(static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  values.resize(count);
  return values;
}

TEST(WavCrosscheck, SixteenKilohertzFilesDecodeLikeLibsndfile) {
  struct Case {
    const char* name;
    int format;
    int channels;
    int bits;  // 0: float
  };
  const Case cases[] = {
      {"pcm16 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16},
      {"pcm16 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16},
      {"pcm24 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 24},
      {"pcm24 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 24},
      {"pcm32 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 32},
      {"pcm32 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 32},
      {"float mono", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 0},
      {"float stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 0},
      {"unsigned 8-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 8},
      // Extensible headers; libsndfile adds a fact chunk to these and a PEAK chunk to float.
      {"extensible pcm16 mono", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1, 16},
      {"extensible pcm24 stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 24},
      {"extensible pcm32 mono", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 1, 32},
      {"extensible float stereo", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 2, 0},
  };
  constexpr std::size_t kFrames = 2001;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t count = kFrames * static_cast<std::size_t>(c.channels);
    // What was written, per sample, in the readers' float scale.
    std::vector<double> written(count);
    std::string bytes;
    if (c.bits == 0) {
      const auto values = float_samples(count, 5);
      std::copy(values.begin(), values.end(), written.begin());
      bytes = write_wav(c.format, c.channels, 16000, values);
    } else {
      const auto codes = integer_codes(c.bits, count, 5);
      for (std::size_t i = 0; i < count; ++i) {
        written[i] = std::ldexp(static_cast<double>(codes[i]), -31);
      }
      bytes = write_wav(c.format, c.channels, 16000, codes);
    }
    ASSERT_FALSE(bytes.empty());

    const auto reference = read_reference_wav(bytes);
    ASSERT_TRUE(reference.has_value()) << reference.error();
    const auto sndfile = read_with_sndfile(bytes);
    ASSERT_EQ(sndfile.info.frames, static_cast<sf_count_t>(kFrames));
    // Each decoded sample is exact in float and the mean of two rounds once, so any
    // difference between the readers is a real one.
    EXPECT_EQ(*reference, sndfile.samples);

    // Against what was written: exact but for float's rounding of 32-bit codes and of the
    // stereo sum, a fraction of one step at 24 bits.
    ASSERT_EQ(reference->size(), kFrames);
    const double tolerance = c.bits == 0 ? 0.0 : std::ldexp(1.0, -24);
    for (std::size_t f = 0; f < kFrames; ++f) {
      double mean = 0.0;
      for (int ch = 0; ch < c.channels; ++ch) {
        mean += written[f * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(ch)];
      }
      mean /= c.channels;
      if (c.bits == 0) {
        mean = static_cast<float>(mean);
      }
      ASSERT_NEAR((*reference)[f], mean, tolerance) << "frame " << f;
    }
  }
}

// At 44.1 kHz the reader resamples, so only the lengths can be compared: libsndfile's frame
// count scaled to 16 kHz and rounded.
TEST(WavCrosscheck, ResampledFileLengthFollowsLibsndfileFrameCount) {
  struct Case {
    std::size_t frames;
    int channels;
  };
  const Case cases[] = {{44100, 1}, {4410, 2}, {12345, 1}, {1324, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels");
    const auto codes = integer_codes(16, c.frames * static_cast<std::size_t>(c.channels), 9);
    const std::string bytes = write_wav(SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.channels, 44100, codes);
    const auto sndfile = read_with_sndfile(bytes);
    ASSERT_EQ(sndfile.info.samplerate, 44100);
    ASSERT_EQ(sndfile.info.frames, static_cast<sf_count_t>(c.frames));

    const auto reference = read_reference_wav(bytes);
    ASSERT_TRUE(reference.has_value()) << reference.error();
    const auto expected = std::lround(static_cast<double>(sndfile.info.frames) * 16000.0 / 44100.0);
    EXPECT_EQ(static_cast<long>(reference->size()), expected);
  }
}

}  // namespace
}  // namespace quavora::engine
