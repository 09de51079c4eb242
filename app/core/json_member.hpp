#pragma once
// Reading members of JSON that came from outside, where any value may have any type.
#include <string_view>

namespace quavora::app {

// The named member when `object` is an object holding it; null otherwise. For nlohmann::json and
// nlohmann::ordered_json alike.
template <class Json>
const Json* json_find(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace quavora::app
