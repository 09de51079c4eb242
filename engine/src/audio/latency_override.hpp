#pragma once
// A start's fixed chunk, lookahead, crossfade and output margin in place of its quality mode's.
#include <cstdint>

namespace quavora::engine {

struct LatencyOverride {
  std::uint64_t current_ms = 0;
  std::uint64_t future_ms = 0;
  std::uint64_t smooth_ms = 0;
  std::uint64_t margin_ms = 0;
};

}  // namespace quavora::engine
