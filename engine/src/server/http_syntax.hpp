#pragma once
// Request syntax shared by the HTTP layer and the engine's layers: authorities ("host[:port]",
// no user information), loopback host names, header value helpers.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quavora::engine::http {

struct Authority {
  std::string_view host;              // as written: a name, an IPv4 address or "[v6]"; may be empty
  std::optional<std::uint16_t> port;  // absent when the authority names none
};

// "host" or "host:port" with a registered name, an IPv4 address or a bracketed IPv6 address.
// Anything else (user information, a path, stray characters, a port over 65535) is malformed.
std::optional<Authority> parse_authority(std::string_view text);

// localhost, [::1] or a dotted 127.x.y.z address (letters in any case).
bool is_loopback_host(std::string_view host);

// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);

// Without the spaces and tabs around it (the optional whitespace of header values).
std::string_view trim_ows(std::string_view text);

// Only visible ASCII (0x20 to 0x7E) and horizontal tabs.
bool is_visible_ascii(std::string_view value);

}  // namespace quavora::engine::http
