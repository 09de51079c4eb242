#pragma once
// The settings store: one file per key in the store folder of the user-data folder, each holding
// the key's text exactly as written. A text that begins with "enc1:" is a protected value and is
// answered deciphered. Every operation works on the files directly; nothing is kept in memory.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

struct AppPaths;

inline constexpr std::string_view kInvalidStoreKey = "Store key is invalid.";
inline constexpr std::string_view kNotUtf8Text = "The stored text is not valid UTF-8.";
inline constexpr std::size_t kMaxStoreKeyBytes = 128;

// <user-data folder>/store.
std::expected<std::filesystem::path, std::string> store_dir(const AppPaths& paths);

// The key with every character other than A-Z, a-z, 0-9 and '-' replaced by one '_', and ".json".
std::string store_file_name(std::string_view key);

// The key's file; "Store key is invalid." for an empty key or one longer than 128 bytes.
std::expected<std::filesystem::path, std::string> store_key_path(const AppPaths& paths, std::string_view key);

// Replaces the key's value in one rename: the text goes to a fresh ".tmpXXXXXX" file (0600) in a
// store folder of 0700 (made so or narrowed), synchronised to disk first. On failure the old value
// stays and the temporary file is removed. The error names the file (or the folder that could not be made) and the cause.
std::expected<void, std::string> write_store_value(const AppPaths& paths, std::string_view key,
                                                   std::string_view value);

// The key's text (a protected value deciphered), or none when the key has no file.
std::expected<std::optional<std::string>, std::string> read_store_value(const AppPaths& paths,
                                                                        std::string_view key);

// The whole file as stored; none when there is no file.
std::expected<std::optional<std::string>, std::string> read_file_bytes(const std::filesystem::path& file);

// The whole file as UTF-8 text (else kNotUtf8Text); none when there is no file.
std::expected<std::optional<std::string>, std::string> read_text_file(const std::filesystem::path& file);

}  // namespace quavora::app
