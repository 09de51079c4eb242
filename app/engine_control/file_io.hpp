#pragma once
// Small file and text helpers of engine control; errors are the system's text with its number.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quavora::app {

// Reads the file in blocks of `block_bytes`, handing each to `take`.
std::expected<void, std::string> read_file_blocks(const std::filesystem::path& path, std::size_t block_bytes,
                                                  const std::function<void(std::string_view)>& take);

// Writes all of `bytes` to `fd`.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// The whole file.
std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path);

// Writes `bytes` to `temporary` (created or truncated, mode 0600 whatever the umask), then
// renames it onto `target`; the temporary file is removed when that fails. The error names
// `target` and the cause.
std::expected<void, std::string> write_then_rename(const std::filesystem::path& temporary,
                                                   const std::filesystem::path& target, std::string_view bytes);

// Copies `from` into `to` (created or truncated, mode 0600 whatever the umask, a link not
// followed); `to` is removed when that fails.
std::expected<void, std::string> copy_to_private_file(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// Creates the folder and its missing parents; the error names the folder and the cause.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

// A regular file (links followed) of more than 0 bytes.
bool is_nonempty_file(const std::filesystem::path& path);

// Removes a file (or an empty folder); a failure is ignored.
void remove_quietly(const std::filesystem::path& path);

// ASCII letters in lower case.
std::string lower_ascii(std::string_view text);

}  // namespace quavora::app
