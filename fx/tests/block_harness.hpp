#pragma once
// Signals and runners shared by the block tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "delays.hpp"
#include "dsp.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx::testing {

// The block a JSON text builds; a failed build is reported and a pass-through block stands in.
inline std::unique_ptr<EffectBlock> build(const char* text) {
  auto built = build_block(nlohmann::json::parse(text));
  EXPECT_TRUE(built.has_value()) << text;
  return built ? std::move(*built) : make_delay(0);
}

inline std::vector<float> impulse(std::size_t length) {
  std::vector<float> out(length, 0.0f);
  if (length > 0) out[0] = 1.0f;
  return out;
}

inline std::vector<float> sine(std::size_t length, double hz, double amplitude = 1.0) {
  std::vector<float> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / 48000.0));
  }
  return out;
}

// Noise with a rising and falling envelope, for comparing two blocks.
inline std::vector<float> probe(std::size_t length = 24000) {
  Xorshift32 rng(99);
  std::vector<float> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = 1.5f * float(std::sin(std::numbers::pi * double(i) / double(length))) * rng.next();
  }
  return out;
}

// Runs the samples through the block in calls of uneven sizes, the largest 4096.
inline std::vector<float> run(EffectBlock& block, std::vector<float> samples) {
  constexpr std::size_t kSizes[] = {1, 511, 0, 4096, 77, 1024};
  std::size_t at = 0;
  for (std::size_t call = 0; at < samples.size(); ++call) {
    const std::size_t n = std::min(kSizes[call % std::size(kSizes)], samples.size() - at);
    block.process(std::span<float>(samples).subspan(at, n));
    at += n;
  }
  return samples;
}

// Peak magnitude of samples[from, to).
inline float peak(const std::vector<float>& s, std::size_t from, std::size_t to) {
  float p = 0.0f;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::abs(s[i]));
  return p;
}

// Sum of squares of s[from, to).
inline double energy(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * double(s[i]);
  return sum;
}

inline double db_ratio(double a, double b) { return 10.0 * std::log10(a / b); }

}  // namespace quavora::fx::testing
