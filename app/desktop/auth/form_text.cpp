#include "desktop/auth/form_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

// Length of the white-space code point that starts at `at`, or 0.
std::size_t space_at(std::string_view text, std::size_t at) {
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(i) - at : 0;
}

// Length of the white-space code point that ends at `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
  std::int32_t i = static_cast<std::int32_t>(end);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  return c >= 0 && u_isUWhiteSpace(c) ? end - static_cast<std::size_t>(i) : 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return utf8_lossy(bytes);
}

void form_encode(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '*' || byte == '-' || byte == '.' || byte == '_';
    if (plain) {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word = std::string_view::npos;
  while (at < text.size()) {
    const std::size_t length = space_at(text, at);
    if (length > 0) {
      if (word != std::string_view::npos) words.push_back(text.substr(word, at - word));
      word = std::string_view::npos;
      at += length;
    } else {
      if (word == std::string_view::npos) word = at;
      ++at;
    }
  }
  if (word != std::string_view::npos) words.push_back(text.substr(word));
  return words;
}

void append_form_pair(std::string& query, std::string_view key, std::string_view value) {
  if (!query.empty()) query.push_back('&');
  form_encode(query, key);
  query.push_back('=');
  form_encode(query, value);
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      pairs.emplace_back(form_decode(piece.substr(0, equals)),
                         equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace quavora::app
