#pragma once
// Absolute URLs parsed and serialised after the URL standard's basic parser (no base URL):
// schemes lower-cased, special schemes' default ports dropped, hosts lower-cased and
// IDNA-mapped, IPv4 and IPv6 hosts normalised, dot segments resolved, percent-encoding of the
// standard's sets.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;   // serialised host; IPv6 in brackets
  std::optional<std::uint16_t> port; // none when absent or the scheme's default
  std::string path;                  // serialised path
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialize() const;
};

// The URL, or why the text is not one ("relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name").
std::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace quavora::app
