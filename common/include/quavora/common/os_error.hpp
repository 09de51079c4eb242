#pragma once
// A system error as users and the failure classification read it: the system's text followed by
// " (os error N)", e.g. "No space left on device (os error 28)".
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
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

// A file or folder that could not be written, with the cause: "Could not write PATH: CAUSE", e.g.
// "Could not write /home/ana/.local/share/app/store/k.json: Read-only file system (os error 30)".
inline std::string write_failure_text(const std::filesystem::path& path, std::string_view cause) {
  return "Could not write " + path.string() + ": " + std::string(cause);
}

}  // namespace quavora
