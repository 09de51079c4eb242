#pragma once
// Remembered start levels: per stream model and quality mode, the chunk length the next live
// pipeline starts from, kept in live-start-levels.json in the engine cache directory.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/adaptive_controller.hpp"
#include "models/model_slot.hpp"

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

// The largest ladder entry not above the remembered length, else the first entry.
std::size_t start_index(std::span<const std::uint64_t> ladder, std::optional<std::uint64_t> remembered_ms);

// What a pipeline that ends now should leave for the next one: none before 50 chunks.
std::optional<Remembered> next_start_level(const AdaptiveController& controller,
                                           std::optional<std::span<const TailShape>> graph_levels,
                                           std::uint64_t future_ms, std::uint64_t smooth_ms);

// Saves next_start_level for the mode and reports on standard error; an unchanged entry is
// neither written nor reported. The file is read and moved into place under the model set's
// lock, and flushed to disk outside it.
void save_start_level(ModelSet& models, const std::filesystem::path& stream_model_path,
                      std::string_view quality_mode, const AdaptiveController& controller,
                      std::optional<std::span<const TailShape>> graph_levels, std::uint64_t future_ms,
                      std::uint64_t smooth_ms);
void save_start_level(ModelSet& models, const std::filesystem::path& stream_model_path,
                      std::string_view quality_mode, const AdaptiveController& controller,
                      std::optional<std::span<const TailShape>> graph_levels, std::uint64_t future_ms,
                      std::uint64_t smooth_ms, const std::optional<std::filesystem::path>& file);

}  // namespace quavora::engine
