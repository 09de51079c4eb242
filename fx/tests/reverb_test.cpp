#include "reverb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "block_harness.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx::reverb_test {
namespace {

using nlohmann::json;
using testing::impulse;
using testing::peak;
using testing::probe;
using testing::run;

// Seconds to -60 dB of the impulse response's backward-integrated energy, extrapolated from its
// fall from -5 dB to -25 dB.
double decay_time(const std::vector<float>& response) {
  std::vector<double> energy(response.size() + 1, 0.0);
  for (std::size_t i = response.size(); i-- > 0;) energy[i] = energy[i + 1] + double(response[i]) * response[i];
  const auto level_db = [&](std::size_t i) { return 10.0 * std::log10(energy[i] / energy[0]); };
  std::size_t at5 = 0;
  while (level_db(at5) > -5.0) ++at5;
  std::size_t at25 = at5;
  while (level_db(at25) > -25.0) ++at25;
  return 3.0 * double(at25 - at5) / 48000.0;
}

TEST(Reverb, DecayTimeFollowsTimeS) {
  struct Case {
    float room_m, time_s;
  };
  for (const Case c : {Case{20, 2}, Case{20, 0.5f}, Case{10, 1}, Case{50, 3}, Case{5, 0.3f}, Case{1, 0.05f}}) {
    auto reverb = make_reverb({.room_m = c.room_m,
                               .time_s = c.time_s,
                               .damping = 0,
                               .predelay_ms = 0,
                               .hpf_hz = 10,
                               .lpf_hz = 23000,
                               .wet = 1,
                               .dry = 0});
    // Long enough for the integrated tail to be measured well past -25 dB.
    const auto response = run(*reverb, impulse(std::size_t(48000 * c.time_s * 2)));
    EXPECT_NEAR(decay_time(response), c.time_s, 0.05 * c.time_s) << c.room_m << " m, " << c.time_s << " s";
  }
}

TEST(Reverb, DampingShortensTheTail) {
  const ReverbSettings base{.time_s = 2, .predelay_ms = 0, .wet = 1, .dry = 0};
  ReverbSettings damped = base;
  damped.damping = 1;
  ReverbSettings bright = base;
  bright.damping = 0;
  const std::size_t n = 48000;
  EXPECT_LT(decay_time(run(*make_reverb(damped), impulse(n * 4))),
            decay_time(run(*make_reverb(bright), impulse(n * 4))));
}

TEST(Reverb, PreDelayAndDryPath) {
  // Nothing reaches the output before the pre-delay plus the shortest line (883 samples at 10 m).
  const auto out = run(*make_reverb({.room_m = 20, .predelay_ms = 100, .wet = 1, .dry = 0}), impulse(12000));
  EXPECT_EQ(peak(out, 0, 4800 + 1766), 0.0f);
  EXPECT_GT(peak(out, 4800 + 1766, 12000), 0.0f);

  const auto in = probe(9600);
  EXPECT_EQ(run(*make_reverb({.wet = 0, .dry = 1}), in), in);
  EXPECT_EQ(make_reverb({})->latency(), 0u);
}

TEST(Reverb, BuiltFromKeysEqualBuiltDirectly) {
  using Make = std::function<std::unique_ptr<EffectBlock>()>;
  struct Case {
    const char* block;
    Make want;
  };
  const Case cases[] = {
      {R"({"type": "reverb"})", [] { return make_reverb({}); }},
      {R"({"type": "reverb", "room_m": 0, "time_s": 90, "damping": 2, "predelay_ms": -1})",
       [] { return make_reverb({.room_m = 1, .time_s = 20, .damping = 1, .predelay_ms = 0}); }},
      {R"({"type": "reverb", "room_m": 1e40, "hpf_hz": 50, "lpf_hz": 30000, "wet": 2, "dry": -1})",
       [] { return make_reverb({.hpf_hz = 50, .lpf_hz = 30000, .wet = 2, .dry = -1}); }},
      {R"({"type": "reverb", "room_m": 100, "time_s": 0, "predelay_ms": 900})",
       [] { return make_reverb({.room_m = 100, .time_s = 0.05f, .predelay_ms = 500}); }},
  };
  const auto in = probe();
  for (const Case& c : cases) {
    auto built = build_block(json::parse(c.block));
    ASSERT_TRUE(built.has_value()) << c.block;
    EXPECT_EQ((*built)->latency(), 0u) << c.block;
    EXPECT_EQ(run(**built, in), run(*c.want(), in)) << c.block;
  }
  EXPECT_EQ(build_block(json::parse(R"({"type": "Reverb"})")).error(), "unknown block type Reverb");
}

}  // namespace
}  // namespace quavora::fx::reverb_test
