#pragma once
// The settings of a /stream session, read from its query string.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quavora::engine {

struct StreamSettings {
  std::uint64_t input_rate = 16'000;  // Hz
  std::uint64_t current = 400;        // ms
  std::uint64_t future = 0;
  std::uint64_t smooth = 80;
  std::uint64_t chunk = 2'400;
  float gain = 1.0f;
  bool leveler = true;
  bool phase_align = false;
  bool vad = true;
  float vad_threshold = -50.0f;  // dB
  std::string upsampler = "off";
  std::uint64_t lava_future = 100;
  std::uint64_t lava_smooth = 20;
};

// Form-urlencoded name=value pairs; unknown names are ignored, a known name given twice is an
// error. The error is the whole reply text: "Failed to deserialize query string: ...".
std::expected<StreamSettings, std::string> parse_stream_query(std::string_view query);

}  // namespace quavora::engine
