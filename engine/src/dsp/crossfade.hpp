#pragma once
// Joining consecutive converted chunks: the previous chunk's extra tail is blended
// into the start of the new chunk, optionally shifted and level-matched first.
#include <cstdint>
#include <span>
#include <vector>

namespace quavora::engine {

struct AlignedTail {
  std::vector<float> tail;  // always min(previous, next) samples
  std::int32_t shift = 0;   // > 0: tail advanced; < 0: tail delayed
  float correlation = 0.0f;
};

// Finds the shift of at most max_shift_ms (and a quarter of the overlap) that best
// correlates `previous` with `next`, then shifts the tail and scales it to the level
// of `next` (gain 0.8 to 1.25). Short, silent or poorly correlated input comes back
// unshifted and unscaled.
[[nodiscard]] AlignedTail align_crossfade_tail(std::span<const float> previous,
                                               std::span<const float> next,
                                               std::uint64_t sample_rate, float max_shift_ms);

// Raised-cosine crossfade over m = min(tail, out) samples, in place on the start of
// `out`: out[0] is the tail's sample, out[m - 1] (m >= 2) stays the new chunk's.
void apply_raised_cosine_crossfade(std::span<const float> tail, std::span<float> out);

}  // namespace quavora::engine
