#pragma once
// A voice's files in the user's data: its sample folder, the reference copies made for the engine,
// and the checksum form the voice library gives.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

struct AppPaths;

// 1 to 160 characters, each an ASCII letter or digit, "_" or "-".
bool is_valid_voice_id(std::string_view voice_id);

// Trimmed, lower-cased, without a "sha256:" or "sha-256:" prefix; none unless that leaves 64
// hexadecimal digits.
std::optional<std::string> normalize_sha256_checksum(const std::optional<std::string>& checksum);

// <user data>/voice-models/<voice id>; "Voice identifier is invalid." unless `is_valid_voice_id`.
std::expected<std::filesystem::path, std::string> voice_model_dir(const AppPaths& paths, std::string_view voice_id);

// Deletes the voice's reference copies (each of the five audio extensions); never fails.
void remove_reference_copies(const AppPaths& paths, std::string_view voice_id);

}  // namespace quavora::app
