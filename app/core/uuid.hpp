#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quavora::app {

// Fills `bytes` from the kernel's random source.
void fill_random(std::span<std::uint8_t> bytes);

// A random (version 4) UUID in canonical form: 36 lower-case hex digits and hyphens.
std::string new_uuid_v4();

// The canonical form of a UUID written as 32 hex digits in any case: plain, hyphenated
// (8-4-4-4-12), in braces, or after "urn:uuid:"; none for anything else.
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace quavora::app
