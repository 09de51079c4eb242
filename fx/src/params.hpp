#pragma once
// Reading block parameters: a missing or mistyped value takes its default, never fails.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

namespace quavora::fx {

// Narrows to float; values past the float range become infinite.
float narrow_to_float(double value);

// Any JSON number, narrowed; otherwise `fallback`.
float read_number(const nlohmann::json& object, const char* key, float fallback);

// As read_number, then a non-finite value gives `fallback` and any other is clamped to lo..hi.
float read_limited(const nlohmann::json& object, const char* key, float fallback, float lo, float hi);

// A number written as a non-negative integer (no sign, fraction or exponent); otherwise `fallback`.
std::uint64_t read_integer(const nlohmann::json& object, const char* key, std::uint64_t fallback);

bool read_bool(const nlohmann::json& object, const char* key, bool fallback);

// Index of the value in `words` when it is exactly one of them; otherwise `fallback`.
std::size_t read_word(const nlohmann::json& object, const char* key, std::span<const std::string_view> words,
                      std::size_t fallback);

}  // namespace quavora::fx
