#include "effects/effects_services.hpp"

#include <algorithm>
#include <cmath>

namespace quavora::engine {

std::expected<EffectChain, std::string> parse_preset(std::string_view id, const nlohmann::json& preset) {
  if (!preset.is_object() || !preset.contains("chain")) return std::unexpected(std::string("preset without chain"));
  const auto& chain = preset["chain"];
  if (!chain.is_array()) return std::unexpected(std::string("chain must be an array"));
  if (chain.size() > kMaxPresetBlocks)
    return std::unexpected("preset has more than " + std::to_string(kMaxPresetBlocks) + " blocks");

  EffectChain out;
  out.id = std::string(id);
  const auto name = preset.find("name");
  out.name = name != preset.end() && name->is_string() ? name->get<std::string>() : std::string(id);
  double gain_db = 0.0;
  if (const auto g = preset.find("output_gain_db"); g != preset.end() && g->is_number()) {
    const double value = g->get<double>();
    if (std::isfinite(value)) gain_db = std::clamp(value, -40.0, 40.0);
  }
  out.output_gain = static_cast<float>(std::pow(10.0, gain_db / 20.0));
  return out;
}

}  // namespace quavora::engine
