#pragma once
// application/x-www-form-urlencoded text, as query strings carry it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora {

// The pairs in their order: pieces between '&' (empty ones skipped), split at the first '='.
// '+' is a space and %XY a byte; a '%' without two hex digits stays as it is. Decoded bytes are
// returned as they are, valid UTF-8 or not.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// Appends key=value, both encoded, to `text`, after an '&' when `text` is not empty.
void append_form_urlencoded(std::string& text, std::string_view key, std::string_view value);

}  // namespace quavora
