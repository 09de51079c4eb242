#pragma once
// Text helpers of the sign-in and the identity proxy: Unicode white space and
// application/x-www-form-urlencoded pairs.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::app {

// `text` (UTF-8) without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

// The words of `text` (UTF-8) between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// Appends key=value, form-urlencoded, to a query, with "&" when the query is not empty.
void append_form_pair(std::string& query, std::string_view key, std::string_view value);

// Decoded pairs of a query in their order: "+" is a space, percent escapes are bytes, and
// invalid UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

}  // namespace quavora::app
