#pragma once
// Line logging to standard error: every line leaves in a single write(2), so lines
// from different threads never interleave.
#include <string>
#include <string_view>

namespace quavora::log {

// Sets the prefix that line() puts before every message. Call once at start-up.
void set_prefix(std::string prefix);

// Writes prefix + text + '\n'.
void line(std::string_view text);

// Writes text + '\n' without the prefix.
void raw_line(std::string_view text);

}  // namespace quavora::log
