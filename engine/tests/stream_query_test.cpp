#include "server/stream_query.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>

namespace quavora::engine {
namespace {

auto fields(const StreamSettings& s) {
  return std::tuple(s.input_rate, s.current, s.future, s.smooth, s.chunk, s.gain, s.leveler, s.phase_align, s.vad,
                    s.vad_threshold, s.upsampler, s.lava_future, s.lava_smooth);
}

StreamSettings with(auto change) {
  StreamSettings s;
  change(s);
  return s;
}

TEST(StreamQuery, ReadsEachParameterAndKeepsDefaultsForTheRest) {
  const struct {
    const char* query;
    StreamSettings want;
  } cases[] = {
      {"", {}},
      {"input_rate=48000&current=240&future=40&smooth=20&chunk=2400&gain=1.5&leveler=false&phase_align=true&vad=false"
       "&vad_threshold=-45.5&upsampler=lavasr&lava_future=60&lava_smooth=10",
       with([](StreamSettings& s) {
         s = {.input_rate = 48'000,
              .current = 240,
              .future = 40,
              .smooth = 20,
              .chunk = 2'400,
              .gain = 1.5f,
              .leveler = false,
              .phase_align = true,
              .vad = false,
              .vad_threshold = -45.5f,
              .upsampler = "lavasr",
              .lava_future = 60,
              .lava_smooth = 10};
       })},
      {"other=1&current=300&Current=7", with([](StreamSettings& s) { s.current = 300; })},
      {"&&current=300&", with([](StreamSettings& s) { s.current = 300; })},
      {"%63urrent=%2B0300", with([](StreamSettings& s) { s.current = 300; })},
      {"upsampler=Lava+SR%21", with([](StreamSettings& s) { s.upsampler = "Lava SR!"; })},
      {"upsampler", with([](StreamSettings& s) { s.upsampler = ""; })},
      {"gain=%2B2&vad_threshold=-4e1", with([](StreamSettings& s) {
         s.gain = 2.0f;
         s.vad_threshold = -40.0f;
       })},
      // Range checks come later: the syntax alone is read here.
      {"gain=1e50&input_rate=0", with([](StreamSettings& s) {
         s.gain = std::numeric_limits<float>::infinity();
         s.input_rate = 0;
       })},
      {"lava_future=18446744073709551615", with([](StreamSettings& s) { s.lava_future = UINT64_MAX; })},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_stream_query(c.query);
    ASSERT_TRUE(parsed.has_value()) << c.query << ": " << parsed.error();
    EXPECT_EQ(fields(*parsed), fields(c.want)) << c.query;
  }
}

TEST(StreamQuery, SyntaxErrorsNameTheParameter) {
  const std::string prefix = "Failed to deserialize query string: ";
  const struct {
    const char* query;
    std::string error;
  } cases[] = {
      {"current=-1", "current: invalid digit found in string"},
      {"current=abc", "current: invalid digit found in string"},
      {"current=+300", "current: invalid digit found in string"},  // '+' is a space
      {"current=", "current: cannot parse integer from empty string"},
      {"current", "current: cannot parse integer from empty string"},
      {"input_rate=18446744073709551616", "input_rate: number too large to fit in target type"},
      {"gain=abc", "gain: invalid float literal"},
      {"gain=", "gain: invalid float literal"},
      {"gain=1e50x", "gain: invalid float literal"},
      {"vad_threshold=-40dB", "vad_threshold: invalid float literal"},
      {"leveler=yes", "leveler: provided string was not `true` or `false`"},
      {"vad=True", "vad: provided string was not `true` or `false`"},
      {"current=300&current=300", "duplicate field `current`"},
      {"upsampler=off&smooth=1&upsampler=lavasr", "duplicate field `upsampler`"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_stream_query(c.query);
    ASSERT_FALSE(parsed.has_value()) << c.query;
    EXPECT_EQ(parsed.error(), prefix + c.error) << c.query;
  }
}

}  // namespace
}  // namespace quavora::engine
