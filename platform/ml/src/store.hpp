#pragma once
// A specialised function as bytes: the checked program of one function, tied to the key of the
// model text it came from.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "program.hpp"

namespace quavora::ml::detail {

inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;

// FNV-1a, 64 bits.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = kFnvOffset);

std::string serialize_function(const Function& function, std::uint64_t key);
// Fails on bytes that are cut short, damaged or made for another key.
std::expected<Function, std::string> deserialize_function(std::string_view bytes, std::uint64_t key);

}  // namespace quavora::ml::detail
