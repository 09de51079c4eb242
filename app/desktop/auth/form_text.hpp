#pragma once
// Decoded query pairs for the sign-in and the identity proxy.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::app {

// The form-urlencoded pairs of a query in their order, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

}  // namespace quavora::app
