#include "audio/levels.hpp"

#include <cmath>
#include <limits>

namespace quavora::engine {

LevelStore::LevelStore() : gate(std::numeric_limits<float>::quiet_NaN()) {}

LevelStore& level_store() {
  static LevelStore store;
  return store;
}

void apply_gain_soft_clip(std::span<float> samples, float gain) {
  if (gain == 1.0f || samples.empty()) return;
  constexpr float knee = 0.9f;
  constexpr float width = 1.0f - knee;
  for (float& x : samples) {
    const float y = gain * x;
    const float magnitude = std::fabs(y);
    x = magnitude > knee ? std::copysign(knee + width * std::tanh((magnitude - knee) / width), y) : y;
  }
}

}  // namespace quavora::engine
