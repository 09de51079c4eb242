#include "audio/start_levels.hpp"

#include <mutex>
#include <system_error>

#include "conversion/stream_settings.hpp"
#include "quavora/common/atomic_file.hpp"
#include "quavora/common/log.hpp"

namespace quavora::engine {
namespace {

constexpr std::uint64_t kMinChunksToRemember = 50;
constexpr std::uint64_t kMinWindowToStepDown = 60;
constexpr double kStepDownRtf = 0.75;

constexpr TailShape kLevel240{21, 31, 6'080};
constexpr TailShape kLevel480{33, 43, 9'920};

std::optional<std::string> tail_name(const TailShape& shape) {
  if (shape == kLevel240) return "level_240_20_120";
  if (shape == kLevel480) return "level_480_20_120";
  return std::nullopt;
}

}  // namespace

std::size_t start_index(std::span<const std::uint64_t> ladder, std::optional<std::uint64_t> remembered_ms) {
  std::size_t best = 0;
  bool found = false;
  if (!remembered_ms) return 0;
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    if (ladder[i] <= *remembered_ms && (!found || ladder[i] > ladder[best])) {
      best = i;
      found = true;
    }
  }
  return best;
}

std::optional<Remembered> next_start_level(const AdaptiveController& controller,
                                           std::optional<std::span<const TailShape>> graph_levels,
                                           std::uint64_t future_ms, std::uint64_t smooth_ms) {
  if (controller.chunks < kMinChunksToRemember || controller.ladder.empty()) return std::nullopt;
  std::uint64_t chunk = current_chunk_ms(controller);
  // One entry lower when the last window shows it would still have kept up comfortably.
  if (controller.index > 0 && controller.index < controller.ladder.size() &&
      controller.window_count >= kMinWindowToStepDown && lavasr_on(controller)) {
    const std::uint64_t lower = controller.ladder[controller.index - 1];
    const double mean = controller.window_sum / static_cast<double>(controller.window_count);
    if (mean * static_cast<double>(chunk) / static_cast<double>(lower) <= kStepDownRtf) chunk = lower;
  }
  Remembered level{chunk, std::nullopt};
  if (graph_levels) {
    const auto levels = select_graph_levels(*graph_levels, std::span(&chunk, 1), future_ms, smooth_ms);
    if (levels && !levels->empty()) level.tail = tail_name(levels->front());
  }
  return level;
}

void save_start_level(ModelSet& models, const std::filesystem::path& stream_model_path,
                      std::string_view quality_mode, const AdaptiveController& controller,
                      std::optional<std::span<const TailShape>> graph_levels, std::uint64_t future_ms,
                      std::uint64_t smooth_ms) {
  save_start_level(models, stream_model_path, quality_mode, controller, graph_levels, future_ms, smooth_ms,
                   start_levels_path());
}

void save_start_level(ModelSet& models, const std::filesystem::path& stream_model_path,
                      std::string_view quality_mode, const AdaptiveController& controller,
                      std::optional<std::span<const TailShape>> graph_levels, std::uint64_t future_ms,
                      std::uint64_t smooth_ms, const std::optional<std::filesystem::path>& file) {
  const auto level = next_start_level(controller, graph_levels, future_ms, smooth_ms);
  if (!level || !file) return;

  // One save at a time. The model set's lock is held to read the file and to move the new one
  // into place, not while the new one is flushed to disk.
  static std::mutex saving;
  const std::lock_guard one_save(saving);
  StartLevels store;
  {
    const std::lock_guard lock(models.mutex);
    store = load_start_levels(stream_model_path, file);
  }
  const std::string mode(quality_mode);
  if (const auto it = store.modes.find(mode); it != store.modes.end() && it->second == *level) return;
  store.modes[mode] = *level;

  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);  // a failure shows in the write
  auto staged = StagedFile::write(*file, start_levels_text(store));
  std::expected<void, std::string> written;
  if (staged) {
    const std::lock_guard lock(models.mutex);
    written = staged->commit();
  } else {
    written = std::unexpected(staged.error());
  }
  if (written) {
    log::line(mode + " starts at " + std::to_string(level->current_ms) + " ms next time");
  } else {
    log::line("could not save the " + mode + " start level: " + written.error());
  }
}

}  // namespace quavora::engine
