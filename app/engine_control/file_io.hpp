#pragma once
// Small file helpers of engine control; errors are the system's text with its number.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quavora::app {

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The whole file.
std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path);

// Writes `bytes` to `temporary` (created or truncated, mode 0666 less the umask), then renames
// it onto `target`; the temporary file is removed when that fails.
std::expected<void, std::string> write_then_rename(const std::filesystem::path& temporary,
                                                   const std::filesystem::path& target, std::string_view bytes);

// A regular file (links followed) of more than 0 bytes.
bool is_nonempty_file(const std::filesystem::path& path);

}  // namespace quavora::app
