// The fixture models used the way the engine streams with them: the converter's steps with their
// encoder cache, and the LavaSR stage's windows, give the same stream as one pass over the input.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "oracles.hpp"
#include "support.hpp"

namespace quavora::tools {
namespace {

using testing::Input;

struct Conditioning {
  std::vector<float> speaker, frames;
};

Conditioning condition(const FixtureSet& set) {
  auto model = testing::load(set.reference, "main");
  EXPECT_TRUE(model.has_value()) << model.error();
  auto voice = synthesize_voice({.seconds = 6.0, .f0_hz = 210, .formant_scale = 1.15, .seed = 1});
  auto result = testing::predict(*model, {{"selected_reference", {1, 1, 96000}, voice}});
  EXPECT_TRUE(result.has_value()) << result.error();
  return {testing::values(*result, "speaker_condition"), testing::values(*result, "frame_condition")};
}

struct Converted {
  std::vector<float> audio;  // emitted, from stream position 0
  std::size_t hits = 0, steps = 0;
};

// The converter's model steps without gain, gate or crossfade: history, window, the encoder
// cache (frames 9..110, reused while the stream moves on by whole frames) and the tail's cut.
Converted convert(const FixtureSet& set, const TailLevel& level, const Conditioning& conditioning,
                  std::span<const float> input, const std::vector<std::size_t>& currents, std::size_t lookahead) {
  auto encoder = testing::load(set.stream, "encode");
  auto tail = testing::load(set.stream, std::string(level.name));
  EXPECT_TRUE(encoder && tail);
  if (!encoder || !tail) return {};
  const std::size_t s = level.rec;
  struct Cache {
    std::vector<float> frames;
    std::size_t built_at = 0;
  };
  std::optional<Cache> cache;
  std::deque<float> history;
  Converted out;
  std::size_t position = 0, previous_current = 0;
  for (std::size_t step = 0;; ++step) {
    const std::size_t c = currents[step % currents.size()];
    const std::size_t t = c + lookahead, h = 38400 - t;
    if (c < previous_current) cache.reset();
    previous_current = c;
    while (history.size() > h) history.pop_front();
    if (position + t > input.size()) break;
    std::vector<float> window(h - history.size(), 0.0f);
    window.insert(window.end(), history.begin(), history.end());
    window.insert(window.end(), input.begin() + static_cast<std::ptrdiff_t>(position),
                  input.begin() + static_cast<std::ptrdiff_t>(position + t));

    const std::size_t end = position + t;
    std::size_t k = 0;
    bool hit = cache && end >= cache->built_at && (end - cache->built_at) % 320 == 0 &&
               (k = (end - cache->built_at) / 320) <= s - 9;
    std::vector<float> frames;
    if (hit) {
      frames = cache->frames;
    } else {
      auto embedding = testing::predict(*encoder, {{"source_wav", {1, 1, 38400}, window}});
      EXPECT_TRUE(embedding.has_value()) << embedding.error();
      if (!embedding) return out;
      frames = testing::values(*embedding, "embedding");
      k = 0;
    }
    std::vector<float> mid(frames.begin() + static_cast<std::ptrdiff_t>((9 + k) * 1024),
                           frames.begin() + static_cast<std::ptrdiff_t>((120 - s + k) * 1024));
    auto result = testing::predict(*tail, {{"source_wav", {1, 1, 38400}, window},
                                           {"speaker_condition", {1, 192}, conditioning.speaker},
                                           {"frame_condition", {1, 128, 301}, conditioning.frames},
                                           {"mid", {1, 111 - s, 1024}, mid}});
    EXPECT_TRUE(result.has_value()) << result.error();
    if (!result) return out;
    auto audio = testing::values(*result, "tail");
    auto fresh = testing::values(*result, "fresh");

    // The cache now describes this window: frames 9.. moved down, the fresh ones after them.
    std::copy(mid.begin(), mid.end(), frames.begin() + 9 * 1024);
    std::copy(fresh.begin(), fresh.end(), frames.begin() + static_cast<std::ptrdiff_t>((120 - s) * 1024));
    cache = Cache{std::move(frames), end};
    out.hits += hit ? 1 : 0;
    ++out.steps;

    const std::size_t n = level.out_len;
    out.audio.insert(out.audio.end(), audio.begin() + static_cast<std::ptrdiff_t>(n - t),
                     audio.begin() + static_cast<std::ptrdiff_t>(n - t + c));
    history.insert(history.end(), input.begin() + static_cast<std::ptrdiff_t>(position),
                   input.begin() + static_cast<std::ptrdiff_t>(position + c));
    position += c;
  }
  return out;
}

TEST(FixtureStreamTest, ConverterStepsGiveTheSpeakerFirOfTheWholeStreamWhateverTheEmissionInterval) {
  testing::Fixtures fixtures;
  const Conditioning conditioning = condition(fixtures.set);
  auto input = synthesize_voice({.seconds = 4.0, .f0_hz = 115, .seed = 2});
  const auto expected = oracle::conversion(input, conditioning.speaker, kDefaultEchoGain);

  struct Case {
    std::string name;
    std::vector<std::size_t> currents;
    std::size_t lookahead;  // future + smooth
    const TailLevel& level;
    std::size_t steps, hits;
  };
  const Case cases[] = {
      {"240 ms: cache hits", {3840}, 960, kTailLevels[0], 16, 15},
      {"250 ms: not whole frames, rebuilt every step", {4000}, 960, kTailLevels[0], 15, 0},
      {"480 ms: hits at the largest advance", {7680}, 1280, kTailLevels[1], 8, 7},
      {"240 and 160 ms in turn: a shrinking interval drops the cache", {3840, 2560}, 960, kTailLevels[0], 19, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Converted converted = convert(fixtures.set, c.level, conditioning, input, c.currents, c.lookahead);
    EXPECT_EQ(converted.steps, c.steps);
    EXPECT_EQ(converted.hits, c.hits);
    testing::expect_close(converted.audio, std::span(expected).first(converted.audio.size()), 1e-5, "emitted audio");
  }
  testing::expect_close(expected_conversion(input, conditioning.speaker), expected, 1e-6, "expected_conversion");
}

TEST(FixtureStreamTest, LavaSrWindowsGiveTheOneShotUpsamplingOnceTheirHistoryCoversItsReach) {
  testing::Fixtures fixtures;
  auto model = testing::load(fixtures.set.lavasr, "main");
  ASSERT_TRUE(model.has_value()) << model.error();
  auto input = synthesize_voice({.seconds = 2.5, .f0_hz = 115, .seed = 3});
  const auto expected = oracle::upsample(input);

  struct Case {
    std::size_t current, lookahead, history;
  };
  const Case cases[] = {{3840, 960, 20480 - 4800}, {16000, 4448, kLavaSrReach}, {16000, 4464, kLavaSrReach - 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE("history " + std::to_string(c.history));
    ASSERT_EQ(c.current + c.lookahead + c.history, 20480u);
    std::vector<float> past(c.history, 0.0f);
    std::vector<float> out;
    std::size_t windows = 0;
    for (std::size_t position = 0; position + c.current + c.lookahead <= input.size(); position += c.current) {
      std::vector<float> window = past;
      window.insert(window.end(), input.begin() + static_cast<std::ptrdiff_t>(position),
                    input.begin() + static_cast<std::ptrdiff_t>(position + c.current + c.lookahead));
      auto result = testing::predict(*model, {{"audio_16k", {1, 20480}, window}});
      ASSERT_TRUE(result.has_value()) << result.error();
      auto wide = testing::values(*result, "audio_48k");
      out.insert(out.end(), wide.begin() + static_cast<std::ptrdiff_t>(3 * c.history),
                 wide.begin() + static_cast<std::ptrdiff_t>(3 * (c.history + c.current)));
      past.assign(window.begin() + static_cast<std::ptrdiff_t>(c.current),
                  window.begin() + static_cast<std::ptrdiff_t>(c.current + c.history));
      ++windows;
    }
    ASSERT_GE(windows, 2u);
    if (c.history >= kLavaSrReach) {
      testing::expect_close(out, std::span(expected).first(out.size()), 1e-5, "48 kHz stream");
    } else {
      // Only the start of each later window, which would need more history, differs.
      double start_error = 0;
      for (std::size_t q = 0; q < out.size(); ++q) {
        double error = std::abs(out[q] - expected[q]);
        if (q >= 3 * c.current && q % (3 * c.current) < 3 * kLavaSrReach) start_error = std::max(start_error, error);
        else ASSERT_LE(error, 1e-5) << q;
      }
      EXPECT_GT(start_error, 1e-4);
    }
  }
  testing::expect_close(expected_upsampling(input), expected, 1e-6, "expected_upsampling");
}

}  // namespace
}  // namespace quavora::tools
