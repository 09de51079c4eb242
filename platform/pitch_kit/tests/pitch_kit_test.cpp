#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "quavora/platform/pitch_kit.hpp"

namespace quavora::platform {
namespace {

std::vector<float> voice_like(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / 48000.0;
    out[i] = float(0.3 * std::sin(2 * std::numbers::pi * 180 * t) + 0.1 * std::sin(2 * std::numbers::pi * 540 * t) +
                   0.05 * std::sin(2 * std::numbers::pi * 1260 * t));
  }
  return out;
}

std::vector<float> run(PitchKit& kit, const std::vector<float>& in, std::span<const std::size_t> sizes) {
  std::vector<float> out(in.size());
  for (std::size_t at = 0, call = 0; at < in.size(); ++call) {
    const std::size_t n = std::min(sizes[call % sizes.size()], in.size() - at);
    kit.process(std::span(in).subspan(at, n), std::span(out).subspan(at, n));
    at += n;
  }
  return out;
}

std::unique_ptr<PitchKit> make(float semitones, std::size_t block) {
  auto kit = make_pitch_kit(block, block / 4);
  kit->set_transpose_semitones(semitones, 0.0f);
  kit->set_formant_semitones(0.0f, true);
  return kit;
}

// The delay does not depend on how the stream is cut into calls: any split gives the same output.
TEST(PitchKit, OutputDoesNotDependOnCallSizes) {
  const auto in = voice_like(48000 * 3);
  for (const float semitones : {0.0f, 7.0f, -12.0f}) {
    for (const std::size_t block : {1440u, 9600u}) {
      auto a = make(semitones, block);
      auto b = make(semitones, block);
      EXPECT_EQ(a->input_latency() + a->output_latency(), b->input_latency() + b->output_latency());
      const std::size_t one_call[] = {kPitchKitMaxProcess};
      const std::size_t uneven[] = {1, 511, 0, 4096, 77, 1024, 3};
      EXPECT_EQ(run(*a, in, one_call), run(*b, in, uneven)) << semitones << " " << block;
    }
  }
}

}  // namespace
}  // namespace quavora::platform
