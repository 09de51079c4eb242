#include "core/url.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace quavora::app {
namespace {

constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c >= 0x7F) return true;
  if (set == EncodeSet::c0) return false;
  const auto any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  if (set == EncodeSet::fragment) return any_of(" \"<>`");
  if (any_of(" \"#<>")) return true;
  if (set == EncodeSet::query) return false;
  if (set == EncodeSet::special_query) return c == '\'';
  if (any_of("?`{}")) return true;
  if (set == EncodeSet::path) return false;
  return any_of("/:;=@[\\]^|");
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool forbidden_host_char(char c) {
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

bool forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// One IPv4 part: decimal, octal with a leading 0, hexadecimal after 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix || (radix != 16 && !is_digit(c))) return std::nullopt;
    if (value > (std::uint64_t{1} << 40)) return std::nullopt;  // far beyond any valid address
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// The dot-separated labels of a host, empty ones included.
std::vector<std::string_view> labels_of(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = labels_of(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = labels_of(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::expected<std::string, std::string> parse_ipv6(std::string_view text) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, std::string(text).c_str(), bytes.data()) != 1) {
    return std::unexpected("invalid IPv6 address");
  }
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of two or more zero pieces is compressed, the first one on a tie.
  std::size_t best = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char buffer[8];
    const auto printed = std::to_chars(buffer, buffer + sizeof buffer, pieces[i], 16);
    out.append(buffer, printed.ptr);
    if (i != 7) out += ':';
  }
  return out + ']';
}

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &status);
  if (U_FAILURE(status)) return std::unexpected("invalid international domain name");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) {
    return std::unexpected("invalid international domain name");
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::unexpected("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    if (std::any_of(input.begin(), input.end(), forbidden_host_char)) {
      return std::unexpected(std::string(kInvalidDomainCharacter));
    }
    return encode(input, EncodeSet::c0);
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ascii->empty()) return std::unexpected("empty host");
  if (std::any_of(ascii->begin(), ascii->end(), forbidden_domain_char)) {
    return std::unexpected(std::string(kInvalidDomainCharacter));
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string segment) {
  std::transform(segment.begin(), segment.end(), segment.begin(), lower);
  return segment == ".." || segment == ".%2e" || segment == "%2e." || segment == "%2e%2e";
}

// The serialised path of a hierarchical URL, with dot segments resolved.
std::string parse_path(std::string_view input, bool special) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  if (!input.empty() && (input.front() == '/' || (special && input.front() == '\\'))) start = 1;
  for (std::size_t i = start; i <= input.size(); ++i) {
    const bool at_end = i == input.size();
    if (!at_end && input[i] != '/' && !(special && input[i] == '\\')) continue;
    const std::string segment = encode(input.substr(start, i - start), EncodeSet::path);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    start = i + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += '/' + segment;
  return out;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (const char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0])) return std::unexpected("relative URL without a base");
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    url.scheme += lower(input[colon]);
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::unexpected("relative URL without a base");
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special(url.scheme);

  // Fragment and query come off the end first.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = encode(rest.substr(question + 1), special ? EncodeSet::special_query : EncodeSet::query);
    rest = rest.substr(0, question);
  }

  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      const auto split = userinfo.find(':');
      url.username = encode(userinfo.substr(0, split), EncodeSet::userinfo);
      if (split != std::string_view::npos) url.password = encode(userinfo.substr(split + 1), EncodeSet::userinfo);
      authority = authority.substr(at + 1);
      if (authority.empty()) return std::unexpected("empty host");
    }
    std::size_t host_end = 0;
    bool in_brackets = false;
    while (host_end < authority.size() && (in_brackets || authority[host_end] != ':')) {
      if (authority[host_end] == '[') in_brackets = true;
      if (authority[host_end] == ']') in_brackets = false;
      ++host_end;
    }
    const std::string_view host_text = authority.substr(0, host_end);
    if (host_end < authority.size()) {
      const std::string_view port_text = authority.substr(host_end + 1);
      if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return std::unexpected("invalid port number");
      if (!port_text.empty()) {
        std::uint64_t port = 0;
        for (const char c : port_text) {
          port = port * 10 + static_cast<std::uint64_t>(c - '0');
          if (port > 65535) return std::unexpected("invalid port number");
        }
        if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
      }
    }
    if (host_text.empty()) {
      if (special && url.scheme != "file") return std::unexpected("empty host");
      if ((!url.username.empty() || !url.password.empty() || url.port)) return std::unexpected("empty host");
      url.host = "";
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return std::unexpected(host.error());
      url.host = url.scheme == "file" && *host == "localhost" ? "" : *host;
    }
    url.path = parse_path(rest, special);
    if (special && url.path.empty()) url.path = "/";
  } else if (special || (!rest.empty() && rest.front() == '/')) {
    url.path = parse_path(rest, special);
    if (special && url.path.empty()) url.path = "/";
    if (url.scheme == "file") url.host = "";
  } else {
    url.path = encode(rest, EncodeSet::c0);  // an opaque path
  }
  return url;
}

std::string Url::serialize() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += *host;
    if (port) out += ':' + std::to_string(*port);
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

}  // namespace quavora::app
