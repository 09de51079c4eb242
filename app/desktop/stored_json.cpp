#include "desktop/stored_json.hpp"

#include "quavora/common/strict_json.hpp"

namespace quavora::app {

std::optional<nlohmann::json> parse_stored_json(std::string_view text) {
  auto value = strict_json::read_value<strict_json::Value>(
      std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  if (!value) return std::nullopt;
  return std::move(*value);
}

const nlohmann::json* json_member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace quavora::app
