#pragma once
// Remembered start levels on disk: per stream model and quality mode, the chunk length the next
// live pipeline starts from, kept in live-start-levels.json in the engine cache directory.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::engine {

inline constexpr std::string_view kStartLevelsFileName = "live-start-levels.json";

struct Remembered {
  std::uint64_t current_ms = 0;
  std::optional<std::string> tail;  // "level_240_20_120", "level_480_20_120" or none
  bool operator==(const Remembered&) const = default;
};

struct StartLevels {
  std::string model;                        // the model key
  std::map<std::string, Remembered> modes;  // empty when nothing valid is stored
  std::optional<std::filesystem::path> path;  // none when remembering is off or there is no cache directory
};

// The canonical stream model path (else the path as given) as text; bytes that are not UTF-8
// become U+FFFD.
std::string start_levels_model_key(const std::filesystem::path& stream_model_path);

// live-start-levels.json in the engine cache directory, or none when QUAVORA_START_LEVELS is
// exactly "0" or there is no cache directory.
std::optional<std::filesystem::path> start_levels_path();
// The same from explicit inputs; `start_levels_switch` is the variable's value or null.
std::optional<std::filesystem::path> start_levels_path(const std::optional<std::filesystem::path>& cache_dir,
                                                       const char* start_levels_switch);

// Never fails: a missing, unreadable or malformed file, or one of another model, gives no modes.
// The caller holds the model set's lock.
StartLevels load_start_levels(const std::filesystem::path& stream_model_path);
StartLevels load_start_levels(const std::filesystem::path& stream_model_path,
                              const std::optional<std::filesystem::path>& file);

// The file's text for `levels`.
std::string start_levels_text(const StartLevels& levels);

}  // namespace quavora::engine
