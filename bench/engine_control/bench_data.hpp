#pragma once
// What the engine-control benchmarks share: incompressible test bytes, the median and
// percentiles, durations in milliseconds, and ending the run on a failure.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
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

// The value at fraction `p` of the sorted values (0.5: the median, 0.95: p95).
inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

template <class Duration>
double ms(Duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

[[noreturn]] inline void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

// The value, or the run ends with the error.
template <class T>
T must(std::expected<T, std::string> value) {
  if (!value) fail(value.error());
  return std::move(*value);
}

}  // namespace quavora::bench
