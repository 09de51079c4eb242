#pragma once
#include <string>
#include <string_view>

namespace quavora {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The text with each maximal ill-formed subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t c);

// The text without the Unicode white space at either end; `text` is well-formed UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace quavora
