#pragma once
// A system error as users and the failure classification read it: the system's text followed by
// " (os error N)", e.g. "No space left on device (os error 28)".
#include <cstring>
#include <string>
#include <system_error>

namespace quavora {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Errors of the system category carry their number; others keep their own message.
inline std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace quavora
