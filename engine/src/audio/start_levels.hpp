#pragma once
// Remembered start levels: which chunk length the next live pipeline starts from, and what an
// ending one leaves for the next.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "audio/adaptive_controller.hpp"
#include "models/model_slot.hpp"
#include "models/start_levels_file.hpp"

namespace quavora::engine {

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
