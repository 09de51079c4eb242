#pragma once
// Float-to-index conversions that never overflow: NaN and negatives give 0, huge values the cap.
#include <cmath>
#include <cstdint>

namespace quavora::sounds {

// x when it is above 0, else 0 (NaN included).
inline double non_negative(double x) { return x > 0 ? x : 0.0; }

// floor(x) as an unsigned number, clamped to [0, cap].
inline std::uint64_t floor_to_index(double x, std::uint64_t cap) {
  if (!(x > 0)) return 0;
  if (x >= static_cast<double>(cap)) return cap;
  return std::min(static_cast<std::uint64_t>(x), cap);
}

}  // namespace quavora::sounds
