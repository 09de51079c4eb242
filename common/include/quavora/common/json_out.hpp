#pragma once
// JSON output conventions: objects are nlohmann::json (std::map members, so they are written
// in ascending byte order of their names), output is compact, non-finite numbers and empty
// optionals are null, whole doubles keep a fraction ("22.0").
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quavora::json_out {

using Json = nlohmann::json;

// A 32-bit float widened to 64 bits as it is: 1.2f is written 1.2000000476837158.
double f32_widened(float value);

// A 32-bit float in its shortest 32-bit decimal form: -45.3f is written -45.3.
double f32_shortest(float value);

// The value, or null when empty.
template <class T>
Json optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Compact text (no spaces, no indentation); invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Json& value);

}  // namespace quavora::json_out
