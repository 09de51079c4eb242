// Effect presets: a JSON text built into a chain, which then processes a few blocks of sound.
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quavora/fx/effects.hpp"

namespace {

// Each pitch block measures its delay when built (tens of milliseconds under the sanitizers).
bool too_many_pitch_blocks(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("pitch"); at != std::string_view::npos; at = text.find("pitch", at + 1)) {
    if (++count > 2) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (too_many_pitch_blocks(text)) return 0;
  const auto preset_json = nlohmann::json::parse(text, nullptr, false);
  if (preset_json.is_discarded()) return 0;
  auto preset = quavora::fx::parse_preset("fuzz", preset_json);
  if (!preset) return 0;

  std::array<float, 1024> block{};
  for (int call = 0; call < 4; ++call) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = 0.5f * std::sin(0.05f * static_cast<float>(i + call * block.size()));
    }
    const std::span<float> samples(block.data(), call == 1 ? 7 : block.size());
    for (auto& b : preset->blocks) b->process(samples);
  }
  return 0;
}
