#include "desktop/auth/form_text.hpp"

#include "quavora/common/form_urlencoded.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  auto pairs = parse_form_urlencoded(query);
  for (auto& [key, value] : pairs) {
    key = utf8_lossy(key);
    value = utf8_lossy(value);
  }
  return pairs;
}

}  // namespace quavora::app
