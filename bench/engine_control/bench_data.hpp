#pragma once
// What the engine-control benchmarks share: incompressible test bytes and the median.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quavora::bench {

// Pseudo-random bytes (xorshift), so compression and caches gain nothing.
inline std::string random_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(out.data() + i, &state, 8);
  }
  return out;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace quavora::bench
