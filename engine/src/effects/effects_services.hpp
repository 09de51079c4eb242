#pragma once
// What the engine uses of the effects engine: preset parsing into a chain.
//
// TEMPORARY: until the effects library lands, a chain carries no blocks; parse_preset applies
// only the preset's top-level rules (chain presence and type, the block limit, name and output
// gain) and accepts an empty chain.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quavora::engine {

struct EffectChain {
  std::string id;
  std::string name;
  float output_gain = 1.0f;
  std::uint64_t latency_samples = 0;  // at 48 kHz
};

inline constexpr std::size_t kMaxPresetBlocks = 48;

std::expected<EffectChain, std::string> parse_preset(std::string_view id, const nlohmann::json& preset);

}  // namespace quavora::engine
