#pragma once
// What publishers to the local control API's event stream share: the publishing hook and the
// comparison that tells whether a published value changed.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

namespace quavora::app {

// Hands an event (name and JSON value) to every current subscriber of the event stream; never
// waits for one.
using ApiEventPublisher = std::function<void(std::string_view name, const nlohmann::json& value)>;

namespace detail {

enum class NumberKind { non_negative, negative, fraction };

template <class J>
NumberKind number_kind(const J& value) {
  if (value.is_number_float()) return NumberKind::fraction;
  if (value.is_number_unsigned()) return NumberKind::non_negative;
  return value.template get<std::int64_t>() < 0 ? NumberKind::negative : NumberKind::non_negative;
}

template <class J>
bool same_json(const J& a, const J& b) {
  if (a.type() != b.type() && !(a.is_number() && b.is_number())) return false;
  if (a.is_number()) {
    const NumberKind kind = number_kind(a);
    if (kind != number_kind(b)) return false;
    switch (kind) {
      case NumberKind::non_negative: return a.template get<std::uint64_t>() == b.template get<std::uint64_t>();
      case NumberKind::negative: return a.template get<std::int64_t>() == b.template get<std::int64_t>();
      case NumberKind::fraction: return a.template get<double>() == b.template get<double>();
    }
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, value] : a.items()) {
      const auto other = b.find(name);
      if (other == b.end() || !same_json(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace detail

// Whether two optional JSON values (null pointer: absent) differ. Absent and present differ;
// numbers differ when one is a non-negative integer, a negative integer or a fraction and the
// other is not of the same kind (1 and 1.0 differ), else by value; objects compare by member
// name, whatever the order.
template <class J>
bool json_values_differ(const J* a, const J* b) {
  if (a == nullptr || b == nullptr) return a != b;
  return !detail::same_json(*a, *b);
}

}  // namespace quavora::app
