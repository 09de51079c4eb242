#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "dsp/crossfade.hpp"
#include "dsp/sinc_resampler.hpp"

namespace quavora::engine {
namespace {

struct Rates {
  std::uint64_t in;
  std::uint64_t out;
};

// Deterministic white-ish noise in [-0.5, 0.5).
std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::vector<float> x(n);
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  return x;
}

std::vector<float> sine(std::size_t n, double freq, double rate) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] =
        static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  }
  return x;
}

// Outputs whose taps all reach real input (none of the zero priming).
bool past_priming(const SincResampler& r, std::size_t k) {
  return static_cast<double>(k) * r.ratio() >= static_cast<double>(r.half_width());
}

// ---------------------------------------------------------------------------
// SincResampler

TEST(SincResampler, RatioAndHalfWidthFollowTheRates) {
  struct Case {
    Rates rates;
    double ratio;
    std::uint64_t half_width;
  };
  const Case cases[] = {
      {{48000, 48000}, 1.0, 18},
      {{16000, 48000}, 1.0 / 3.0, 18},
      {{8000, 16000}, 0.5, 18},
      {{44100, 48000}, 44100.0 / 48000.0, 18},
      {{48000, 16000}, 3.0, 52},
      {{48000, 44100}, 48000.0 / 44100.0, 19},
      {{44100, 16000}, 44100.0 / 16000.0, 47},
      {{192000, 16000}, 12.0, 205},
      {{0, 16000}, 1.0, 18},
      {{16000, 0}, 1.0, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rates.in << " -> " << c.rates.out);
    const SincResampler r(c.rates.in, c.rates.out);
    EXPECT_DOUBLE_EQ(r.ratio(), c.ratio);
    EXPECT_EQ(r.half_width(), c.half_width);
  }
}

TEST(SincResampler, EqualRatesHoldBackHalfWidthOfLookahead) {
  SincResampler r(48000, 48000);
  const auto block = noise(100, 1);
  EXPECT_EQ(r.push(block).size(), 82u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.push(block).size(), 100u);
  }
}

TEST(SincResampler, FirstOutputIsCentredOnFirstInput) {
  for (const Rates rates :
       {Rates{48000, 48000}, Rates{16000, 48000}, Rates{48000, 16000}, Rates{44100, 48000}}) {
    SCOPED_TRACE(testing::Message() << rates.in << " -> " << rates.out);
    SincResampler r(rates.in, rates.out);
    std::vector<float> impulse(400, 0.0f);
    impulse[0] = 1.0f;
    const auto y = r.push(impulse);
    ASSERT_GT(y.size(), 4u);
    for (std::size_t k = 1; k < y.size(); ++k) {
      EXPECT_LT(std::abs(y[k]), y[0]) << "k=" << k;
    }
  }
}

// A ramp is reproduced almost exactly, so output k must read input position k * ratio.
TEST(SincResampler, OutputKReadsInputAtKTimesRatio) {
  for (const Rates rates : {Rates{48000, 48000}, Rates{16000, 48000}, Rates{48000, 16000},
                            Rates{44100, 48000}, Rates{48000, 44100}, Rates{44100, 16000}}) {
    SCOPED_TRACE(testing::Message() << rates.in << " -> " << rates.out);
    SincResampler r(rates.in, rates.out);
    std::vector<float> ramp(4000);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
      ramp[i] = static_cast<float>(i);
    }
    const auto y = r.push(ramp);
    ASSERT_GT(y.size(), 1000u);
    for (std::size_t k = 0; k < y.size(); ++k) {
      if (past_priming(r, k)) {
        ASSERT_NEAR(y[k], static_cast<double>(k) * r.ratio(), 0.05) << "k=" << k;
      }
    }
  }
}

TEST(SincResampler, ConstantInputGivesExactlyOneOncePastPriming) {
  for (const Rates rates : {Rates{48000, 48000}, Rates{16000, 48000}, Rates{48000, 16000},
                            Rates{44100, 48000}, Rates{44100, 16000}}) {
    SCOPED_TRACE(testing::Message() << rates.in << " -> " << rates.out);
    SincResampler r(rates.in, rates.out);
    const std::vector<float> ones(1000, 1.0f);
    std::vector<float> y;
    for (int i = 0; i < 3; ++i) {
      r.push_into(ones, y);
    }
    ASSERT_GT(y.size(), 200u);
    EXPECT_LT(y[0], 0.99f);  // taps still reach the zero priming
    for (std::size_t k = 0; k < y.size(); ++k) {
      if (past_priming(r, k)) {
        ASSERT_EQ(y[k], 1.0f) << "k=" << k;
      }
    }
  }
}

// Feeding the same signal in blocks of any size, empty ones included, must give the
// same outputs as a single push. Ratios that are exact in binary give bit-identical
// read positions. For the others the one-shot position drifts in its last bits as it
// grows (the split stream rebases it every block), so values agree to rounding and a
// position landing right on a sample boundary may come out one push earlier.
TEST(SincResampler, BlockSplitsMatchOneShot) {
  struct Case {
    Rates rates;
    bool exact_ratio;
  };
  const Case cases[] = {
      {{48000, 48000}, true},  {{48000, 16000}, true},  {{8000, 16000}, true},
      {{16000, 48000}, false}, {{44100, 48000}, false}, {{44100, 16000}, false},
  };
  const std::size_t blocks[] = {0, 0, 1, 7, 160, 0, 3, 511, 2, 1000, 0, 37, 1, 480};
  const auto signal = noise(9000, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rates.in << " -> " << c.rates.out);
    SincResampler whole(c.rates.in, c.rates.out);
    const auto expected = whole.push(signal);

    SincResampler split(c.rates.in, c.rates.out);
    std::vector<float> got{123.0f};  // push_into appends; this stays in front
    std::size_t pos = 0;
    for (std::size_t b = 0; pos < signal.size(); ++b) {
      const std::size_t n = std::min(blocks[b % std::size(blocks)], signal.size() - pos);
      const std::size_t before = got.size();
      split.push_into(std::span(signal).subspan(pos, n), got);
      if (n == 0) {
        EXPECT_EQ(got.size(), before);
      }
      pos += n;
    }
    ASSERT_EQ(got.front(), 123.0f);
    got.erase(got.begin());

    if (c.exact_ratio) {
      EXPECT_EQ(got, expected);
    } else {
      const std::size_t common = std::min(got.size(), expected.size());
      EXPECT_LE(std::max(got.size(), expected.size()) - common, 1u);
      EXPECT_GT(common, 3000u);
      for (std::size_t k = 0; k < common; ++k) {
        ASSERT_NEAR(got[k], expected[k], 1e-5) << "k=" << k;
      }
    }
  }
}

TEST(SincResampler, EmptyPushReturnsNothingAndChangesNothing) {
  const auto signal = noise(300, 3);
  SincResampler plain(44100, 48000);
  SincResampler poked(44100, 48000);
  EXPECT_TRUE(poked.push({}).empty());
  const auto a = plain.push(signal);
  const auto b = poked.push(signal);
  EXPECT_TRUE(poked.push({}).empty());
  EXPECT_EQ(a, b);
  EXPECT_EQ(plain.push(signal), poked.push(signal));
}

TEST(SincResampler, SineKeepsFrequencyAmplitudeAndPhase) {
  struct Case {
    Rates rates;
    double freq;
  };
  const Case cases[] = {
      {{48000, 16000}, 1000.0},
      {{44100, 48000}, 1000.0},
      {{16000, 48000}, 3000.0},
      {{44100, 16000}, 440.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rates.in << " -> " << c.rates.out << " at " << c.freq);
    SincResampler r(c.rates.in, c.rates.out);
    const auto x = sine(c.rates.in, c.freq, static_cast<double>(c.rates.in));  // one second
    std::vector<float> y;
    for (std::size_t pos = 0; pos < x.size(); pos += 441) {
      r.push_into(std::span(x).subspan(pos, std::min<std::size_t>(441, x.size() - pos)), y);
    }
    const std::size_t skip = static_cast<std::size_t>(r.half_width() / r.ratio()) + 1;
    ASSERT_GT(y.size(), c.rates.out / 2);
    const auto steady = std::span(y).subspan(skip);

    double energy = 0.0;
    double worst = 0.0;
    std::size_t crossings = 0;
    for (std::size_t i = 0; i < steady.size(); ++i) {
      const double k = static_cast<double>(skip + i);
      const double want =
          std::sin(2.0 * std::numbers::pi * c.freq * k / static_cast<double>(c.rates.out));
      worst = std::max(worst, std::abs(steady[i] - want));
      energy += static_cast<double>(steady[i]) * steady[i];
      if (i > 0 && (steady[i - 1] < 0.0f) != (steady[i] < 0.0f)) {
        ++crossings;
      }
    }
    const double seconds = static_cast<double>(steady.size()) / static_cast<double>(c.rates.out);
    EXPECT_NEAR(static_cast<double>(crossings) / (2.0 * seconds), c.freq, c.freq * 0.01);
    EXPECT_NEAR(std::sqrt(energy / static_cast<double>(steady.size())), std::sqrt(0.5), 0.01);
    EXPECT_LT(worst, 1e-3);
  }
}

TEST(SincResampler, DownsamplingRejectsToneAboveOutputNyquist) {
  // 12 kHz would alias to 4 kHz at 16 kHz; the widened kernel must remove it.
  SincResampler r(48000, 16000);
  const auto y = r.push(sine(48000, 12000.0, 48000.0));
  ASSERT_GT(y.size(), 1000u);
  double energy = 0.0;
  for (std::size_t k = 100; k < y.size(); ++k) {
    energy += static_cast<double>(y[k]) * y[k];
  }
  EXPECT_LT(std::sqrt(energy / static_cast<double>(y.size() - 100)), 1e-3);
}

// ---------------------------------------------------------------------------
// Raised-cosine crossfade

TEST(RaisedCosineCrossfade, RampsFromTailToNewChunk) {
  const float w1 = 0.5f * (1.0f - std::cos(std::numbers::pi_v<float> / 4.0f));
  struct Case {
    std::size_t m;
    std::vector<float> expected;  // tail of ones into zeros
  };
  const Case cases[] = {
      {0, {}},
      {1, {1.0f}},
      {2, {1.0f, 0.0f}},
      {3, {1.0f, 0.5f, 0.0f}},
      {5, {1.0f, 1.0f - w1, 0.5f, w1, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "m=" << c.m);
    const std::vector<float> tail(c.m, 1.0f);
    std::vector<float> out(c.m + 3, 0.0f);
    out[c.m] = 7.0f;  // past the overlap: untouched
    apply_raised_cosine_crossfade(tail, out);
    for (std::size_t i = 0; i < c.m; ++i) {
      EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << "i=" << i;
    }
    EXPECT_EQ(out[c.m], 7.0f);
  }
}

TEST(RaisedCosineCrossfade, OverlapIsTheShorterSideAndGainStaysUnity) {
  // Longer tail than chunk: only the chunk's samples are blended.
  const std::vector<float> tail(64, 0.25f);
  std::vector<float> out(40, 0.25f);
  apply_raised_cosine_crossfade(tail, out);
  for (const float v : out) {
    EXPECT_NEAR(v, 0.25f, 1e-7f);
  }
  // Weights are monotone over the overlap.
  std::vector<float> fade(40, 0.0f);
  apply_raised_cosine_crossfade(tail, fade);
  EXPECT_EQ(fade.front(), 0.25f);
  EXPECT_EQ(fade.back(), 0.0f);
  EXPECT_TRUE(std::is_sorted(fade.rbegin(), fade.rend()));
}

// ---------------------------------------------------------------------------
// align_crossfade_tail

TEST(AlignCrossfadeTail, ReturnsTailUntouchedWhenItCannotAlign) {
  const auto loud = noise(400, 11);
  const auto other = noise(400, 12);
  std::vector<float> quiet = noise(400, 13);
  for (float& v : quiet) {
    v *= 1e-4f;  // rms about 3e-5
  }
  const std::vector<float> dc_a(400, 0.3f);
  const std::vector<float> dc_b(400, -0.2f);
  struct Case {
    const char* name;
    std::span<const float> previous;
    std::span<const float> next;
    float correlation;  // NaN: only known to be below the 0.15 threshold
  };
  const float below = std::nanf("");
  const Case cases[] = {
      {"15 overlap samples", std::span(loud).first(15), std::span(loud).first(15), 0.0f},
      {"overlap limited by next", std::span(loud).first(40), std::span(loud).first(15), 0.0f},
      {"silent tail", quiet, loud, 0.0f},
      {"silent new chunk", loud, quiet, 0.0f},
      {"no variance anywhere", dc_a, dc_b, -1.0f},
      {"unrelated audio", loud, other, below},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = std::min(c.previous.size(), c.next.size());
    const auto got = align_crossfade_tail(c.previous, c.next, 16000, 3.0f);
    EXPECT_EQ(got.tail, std::vector<float>(c.previous.begin(), c.previous.begin() + n));
    EXPECT_EQ(got.shift, 0);
    if (std::isnan(c.correlation)) {
      EXPECT_LT(got.correlation, 0.15f);
      EXPECT_NE(got.correlation, 0.0f);
    } else {
      EXPECT_EQ(got.correlation, c.correlation);
    }
  }
}

TEST(AlignCrossfadeTail, DelayedChunkShiftsTailLaterAndPadsWithFirstSample) {
  constexpr std::size_t n = 320;
  const auto s = noise(n + 10, 21);
  const std::span<const float> previous = std::span(s).subspan(10, n);
  const std::span<const float> next = std::span(s).first(n);  // next[i + 10] == previous[i]
  const auto got = align_crossfade_tail(previous, next, 16000, 3.0f);
  EXPECT_EQ(got.shift, -10);
  EXPECT_NEAR(got.correlation, 1.0f, 1e-5f);
  ASSERT_EQ(got.tail.size(), n);
  const float gain = got.tail[10] / previous[0];
  EXPECT_NEAR(gain, 1.0f, 0.1f);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(got.tail[i], got.tail[10]);
  }
  for (std::size_t i = 10; i < n; ++i) {
    ASSERT_NEAR(got.tail[i], previous[i - 10] * gain, 1e-6f) << "i=" << i;
  }
}

TEST(AlignCrossfadeTail, AdvancedChunkShiftsTailEarlierAndPadsWithLastSample) {
  constexpr std::size_t n = 960;
  const auto s = noise(n + 7, 22);
  const std::span<const float> previous = std::span(s).first(n);
  const std::span<const float> next = std::span(s).subspan(7, n);  // next[i] == previous[i + 7]
  const auto got = align_crossfade_tail(previous, next, 48000, 1.0f);
  EXPECT_EQ(got.shift, 7);
  EXPECT_NEAR(got.correlation, 1.0f, 1e-5f);
  ASSERT_EQ(got.tail.size(), n);
  const float gain = got.tail[0] / previous[7];
  EXPECT_NEAR(gain, 1.0f, 0.1f);
  for (std::size_t i = 0; i + 7 < n; ++i) {
    ASSERT_NEAR(got.tail[i], previous[i + 7] * gain, 1e-6f) << "i=" << i;
  }
  for (std::size_t i = n - 7; i < n; ++i) {
    EXPECT_EQ(got.tail[i], got.tail[n - 8]);
  }
}

// The search reaches min(n / 4, round(ms * rate / 1000)) samples either way.
TEST(AlignCrossfadeTail, ShiftSearchIsBoundedByOverlapAndMilliseconds) {
  struct Case {
    std::size_t n;
    std::size_t delay;
    std::uint64_t rate;
    float ms;
    bool reachable;
  };
  const Case cases[] = {
      {40, 10, 16000, 3.0f, true},    // n / 4 = 10
      {39, 10, 16000, 3.0f, false},   // n / 4 = 9
      {400, 48, 16000, 3.0f, true},   // 3 ms at 16 kHz = 48
      {400, 49, 16000, 3.0f, false},  // one past it
      {400, 48, 48000, 1.0f, true},   // 1 ms at 48 kHz = 48
      {400, 49, 48000, 1.0f, false},  // one past it
      {400, 2, 1000, 1.5f, true},     // 1.5 rounds away from zero to 2
      {400, 2, 1000, 1.4f, false},    // 1.4 rounds to 1
      {400, 1, 16000, 0.0f, false},   // no search at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "n=" << c.n << " delay=" << c.delay << " rate=" << c.rate << " ms=" << c.ms);
    const auto s = noise(c.n + c.delay, 31);
    const auto previous = std::span(s).subspan(c.delay, c.n);
    const auto next = std::span(s).first(c.n);
    const auto got = align_crossfade_tail(previous, next, c.rate, c.ms);
    ASSERT_EQ(got.tail.size(), c.n);
    const auto delay = static_cast<std::int32_t>(c.delay);
    if (c.reachable) {
      EXPECT_EQ(got.shift, -delay);
      EXPECT_NEAR(got.correlation, 1.0f, 1e-5f);
    } else {
      EXPECT_NE(got.shift, -delay);
      EXPECT_LT(got.correlation, 0.9f);
    }
  }
}

TEST(AlignCrossfadeTail, LevelMatchIsLimitedTo0_8Through1_25) {
  struct Case {
    float next_scale;
    float gain;
  };
  const Case cases[] = {
      {0.5f, 0.8f},  // tail twice as loud: 0.8, not 0.5
      {0.9f, 0.9f},
      {1.1f, 1.1f},
      {2.0f, 1.25f},
  };
  const auto previous = noise(256, 41);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "next scale " << c.next_scale);
    std::vector<float> next = previous;
    for (float& v : next) {
      v *= c.next_scale;
    }
    const auto got = align_crossfade_tail(previous, next, 16000, 3.0f);
    EXPECT_EQ(got.shift, 0);
    EXPECT_NEAR(got.correlation, 1.0f, 1e-5f);
    ASSERT_EQ(got.tail.size(), previous.size());
    for (std::size_t i = 0; i < previous.size(); ++i) {
      ASSERT_NEAR(got.tail[i], previous[i] * c.gain, 1e-6f) << "i=" << i;
    }
  }
}

}  // namespace
}  // namespace quavora::engine
