#pragma once
// Reading JSON kept in store values.
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace quavora::app {

// The text as one JSON value; none when it is not well-formed JSON (a repeated member name
// included).
std::optional<nlohmann::json> parse_stored_json(std::string_view text);

// The named member of an object; null when the value is not an object or lacks the member.
const nlohmann::json* json_member(const nlohmann::json& value, const char* name);

}  // namespace quavora::app
