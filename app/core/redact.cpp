#include "core/redact.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

constexpr std::size_t kOutputLimit = 300;
constexpr std::size_t kLocalPartLimit = 64;  // the longest local part mail systems take
constexpr std::array<std::string_view, 8> kSensitiveNames = {"auth", "bearer", "token", "secret",
                                                             "password", "key", "sig", "cookie"};

struct Char {
  char32_t code = 0;
  std::string_view bytes;
};

std::vector<Char> decode(std::string_view text) {
  std::vector<Char> chars;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - i);
    char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    chars.push_back({code, text.substr(i, length)});
    i += length;
  }
  return chars;
}

bool is_quote(char32_t c) { return c == '"' || c == '\'' || c == '`'; }

bool in(char32_t c, std::string_view set) { return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool names_sensitive(std::string_view lowered) {
  return std::any_of(kSensitiveNames.begin(), kSensitiveNames.end(),
                     [&](std::string_view name) { return lowered.find(name) != std::string_view::npos; });
}

std::string replace_quoted(const std::vector<Char>& chars) {
  std::string out;
  for (std::size_t i = 0; i < chars.size();) {
    const char32_t c = chars[i].code;
    if (is_quote(c) && (i == 0 || is_white_space(chars[i - 1].code) || in(chars[i - 1].code, "(:="))) {
      std::size_t close = i + 1;
      for (; close < chars.size(); ++close) {
        if (chars[close].code != c) continue;
        if (close + 1 == chars.size() || is_white_space(chars[close + 1].code) || in(chars[close + 1].code, ".,;:!?)")) {
          break;
        }
      }
      if (close < chars.size()) {
        out += "<quoted>";
        i = close + 1;
        continue;
      }
    }
    out += chars[i].bytes;
    ++i;
  }
  return out;
}

bool is_wrapper(char c) { return std::string_view("\"'`()[]<>{},;").find(c) != std::string_view::npos; }

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.=+").find(c) != std::string_view::npos;
}

// The placeholder for a word, or none when it stays.
std::optional<std::string_view> classify(std::string_view word) {
  std::size_t begin = 0;
  std::size_t end = word.size();
  while (begin < end && is_wrapper(word[begin])) ++begin;
  while (end > begin && is_wrapper(word[end - 1])) --end;
  const std::string_view core = word.substr(begin, end - begin);
  if (core.empty()) return std::nullopt;
  const auto separator = core.find_first_of("=:");
  if (separator != std::string_view::npos && separator + 1 < core.size() &&
      names_sensitive(lower_ascii(core.substr(0, separator)))) {
    return "<redacted>";
  }
  if (core.find("://") != std::string_view::npos || core.starts_with("www.")) return "<url>";
  if (core.find('@') != std::string_view::npos && core.find('.') != std::string_view::npos) return "<email>";
  if (core.find_first_of("\\/") != std::string_view::npos || core.front() == '~') return "<path>";
  if (core.size() >= 20 && core.find_first_of("0123456789") != std::string_view::npos &&
      std::all_of(core.begin(), core.end(), is_token_char)) {
    return "<token>";
  }
  return std::nullopt;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool beyond_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool in_local_part(char c) {
  return is_ascii_alnum(c) || beyond_ascii(c) || std::string_view("._%+-").find(c) != std::string_view::npos;
}

bool in_domain(char c) { return is_ascii_alnum(c) || beyond_ascii(c) || c == '.' || c == '-'; }

// Where the domain that begins at `begin` ends, or npos when there is none: two or more labels,
// the last with a letter (so "name@1.2.3" stays). A full stop after it ends a sentence.
std::size_t domain_end(std::string_view text, std::size_t begin) {
  std::size_t end = begin;
  while (end < text.size() && in_domain(text[end])) ++end;
  while (end > begin && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
  const std::string_view domain = text.substr(begin, end - begin);
  const std::size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || domain.front() == '.') return std::string_view::npos;
  const std::string_view last = domain.substr(dot + 1);
  const bool letter = std::any_of(last.begin(), last.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || beyond_ascii(c);
  });
  return letter ? end : std::string_view::npos;
}

}  // namespace

std::string redact_email_addresses(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t sign = text[i] == '@' ? 1 : text.substr(i, 3) == "%40" ? 3 : 0;
    if (sign == 0) continue;
    std::size_t start = i;
    while (start > copied && i - start < kLocalPartLimit && in_local_part(text[start - 1])) --start;
    while (start < i && text[start] == '.') ++start;
    const std::size_t end = start < i ? domain_end(text, i + sign) : std::string_view::npos;
    if (end == std::string_view::npos) continue;
    out.append(text.substr(copied, start - copied));
    out += "<email>";
    copied = end;
    i = end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::optional<std::string> redact_sensitive_text(std::string_view text) {
  const std::string unquoted = replace_quoted(decode(text));
  const auto chars = decode(unquoted);
  std::string out;
  bool redact_next = false;
  std::size_t i = 0;
  while (i < chars.size() && out.size() < kOutputLimit) {
    while (i < chars.size() && is_white_space(chars[i].code)) ++i;
    if (i == chars.size()) break;
    const char* start = chars[i].bytes.data();
    while (i < chars.size() && !is_white_space(chars[i].code)) ++i;
    const char* stop = i < chars.size() ? chars[i].bytes.data() : unquoted.data() + unquoted.size();
    const std::string_view word(start, static_cast<std::size_t>(stop - start));

    std::optional<std::string_view> placeholder;
    if (std::exchange(redact_next, false)) {
      placeholder = "<redacted>";
    } else {
      placeholder = classify(word);
    }
    if (!out.empty()) out += ' ';
    out += placeholder ? *placeholder : word;
    if (!placeholder) {
      std::string_view name = word;
      while (!name.empty() && (name.back() == ':' || name.back() == '=')) name.remove_suffix(1);
      const std::string lowered = lower_ascii(name);
      const bool ends_as_key = name.size() < word.size();
      redact_next = (ends_as_key && names_sensitive(lowered)) || lowered == "bearer";
    }
  }
  if (out.size() > kOutputLimit) {
    std::size_t cut = kOutputLimit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace quavora::app
