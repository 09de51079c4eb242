#pragma once
// A suppressor for tests: returns the previous frame times a fixed gain, so the delay matches the
// real one and the output can be computed exactly.
#include <algorithm>
#include <array>

#include "quavora/platform/noise_suppressor.hpp"

namespace quavora::platform {

class FakeNoiseSuppressor final : public NoiseSuppressor {
 public:
  explicit FakeNoiseSuppressor(float gain = 1.0f) : gain_(gain) {}

  void process(std::span<const float, kSuppressorFrame> in, std::span<float, kSuppressorFrame> out) override {
    std::ranges::transform(previous_, out.begin(), [this](float v) { return v * gain_; });
    std::ranges::copy(in, previous_.begin());
  }

 private:
  float gain_;
  std::array<float, kSuppressorFrame> previous_{};
};

}  // namespace quavora::platform
