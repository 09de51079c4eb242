#include "desktop/auth/form_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "quavora/common/form_urlencoded.hpp"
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

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  auto pairs = parse_form_urlencoded(query);
  for (auto& [key, value] : pairs) {
    key = utf8_lossy(key);
    value = utf8_lossy(value);
  }
  return pairs;
}

}  // namespace quavora::app
