#pragma once
// Text helpers of the sign-in and the identity proxy: Unicode white space and decoded query
// pairs.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::app {

// `text` (UTF-8) without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

// The words of `text` (UTF-8) between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// The form-urlencoded pairs of a query in their order, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

}  // namespace quavora::app
