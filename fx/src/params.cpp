#include "params.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace quavora::fx {
namespace {

const nlohmann::json* find(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

float narrow_to_float(double value) {
  // Halfway between the largest float and 2^128: from here on, rounding gives infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (std::abs(value) >= kOverflow) return value < 0.0 ? -kInf : kInf;
  return static_cast<float>(value);
}

float read_number(const nlohmann::json& object, const char* key, float fallback) {
  const nlohmann::json* value = find(object, key);
  if (value == nullptr || !value->is_number()) return fallback;
  return narrow_to_float(value->get<double>());
}

float read_limited(const nlohmann::json& object, const char* key, float fallback, float lo, float hi) {
  const float value = read_number(object, key, fallback);
  return std::isfinite(value) ? std::clamp(value, lo, hi) : fallback;
}

std::uint64_t read_integer(const nlohmann::json& object, const char* key, std::uint64_t fallback) {
  const nlohmann::json* value = find(object, key);
  if (value == nullptr) return fallback;
  // Parsed text stores a plain non-negative integer as unsigned and a signed one only with a minus
  // sign; a positive signed value comes from JSON built in code.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() > 0) return value->get<std::uint64_t>();
  return fallback;
}

bool read_bool(const nlohmann::json& object, const char* key, bool fallback) {
  const nlohmann::json* value = find(object, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::size_t read_word(const nlohmann::json& object, const char* key, std::span<const std::string_view> words,
                      std::size_t fallback) {
  const nlohmann::json* value = find(object, key);
  if (value == nullptr || !value->is_string()) return fallback;
  const std::string& text = value->get_ref<const std::string&>();
  const auto it = std::find(words.begin(), words.end(), text);
  return it == words.end() ? fallback : static_cast<std::size_t>(it - words.begin());
}

}  // namespace quavora::fx
