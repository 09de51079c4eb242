#pragma once
#include <string>
#include <string_view>

namespace quavora::app {

// Without ASCII white space at either end.
inline std::string trim_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

}  // namespace quavora::app
