#include "engine_control/voice_files.hpp"

#include <algorithm>
#include <array>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "engine_control/file_io.hpp"

namespace quavora::app {

bool is_valid_voice_id(std::string_view voice_id) {
  return !voice_id.empty() && voice_id.size() <= 160 && std::ranges::all_of(voice_id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::optional<std::string> normalize_sha256_checksum(const std::optional<std::string>& checksum) {
  if (!checksum) return std::nullopt;
  std::string digits = lower_ascii(trim_space(*checksum));
  for (const std::string_view prefix : {"sha256:", "sha-256:"}) {
    if (digits.starts_with(prefix)) {
      digits.erase(0, prefix.size());
      break;
    }
  }
  const bool hex = digits.size() == 64 && std::ranges::all_of(digits, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  return hex ? std::optional(std::move(digits)) : std::nullopt;
}

std::expected<std::filesystem::path, std::string> voice_model_dir(const AppPaths& paths, std::string_view voice_id) {
  if (!is_valid_voice_id(voice_id)) return std::unexpected(std::string("Voice identifier is invalid."));
  const auto data = user_data_dir(paths);
  if (!data) return std::unexpected(data.error());
  return *data / "voice-models" / std::string(voice_id);
}

void remove_reference_copies(const AppPaths& paths, std::string_view voice_id) {
  const auto refs = live_refs_temp_dir(paths);
  if (!refs) return;
  for (const std::string_view ext : {".wav", ".flac", ".mp3", ".ogg", ".m4a"}) {
    remove_quietly(*refs / (std::string(voice_id) + std::string(ext)));
  }
}

}  // namespace quavora::app
