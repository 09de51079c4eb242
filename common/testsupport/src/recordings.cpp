#include "quavora/testsupport/recordings.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>

namespace quavora::testsupport {

std::vector<float> read_recording(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto at = bytes.find("data");
  std::vector<float> out;
  if (at == std::string::npos) return out;
  for (std::size_t i = at + 8; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t bits = 0;
    for (int k = 3; k >= 0; --k) bits = bits << 8 | static_cast<unsigned char>(bytes[i + k]);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

double tone_power(const std::vector<float>& samples, std::size_t from, std::size_t n, double hz, double rate) {
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t i = from; i < from + n && i < samples.size(); ++i) {
    const double s0 = samples[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(n * n);
}

}  // namespace quavora::testsupport
