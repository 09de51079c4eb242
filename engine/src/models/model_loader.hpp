#pragma once
// Loading the three models (four functions) and keeping the specialisation cache in step with them.
#include <cstddef>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/model_slot.hpp"
#include "models/start_levels_file.hpp"

namespace quavora::engine {

inline constexpr TailShape kSmallTail{21, 31, 6080};
inline constexpr TailShape kLargeTail{33, 43, 9920};
inline constexpr std::string_view kModelStampName = "quavora-coreml-models";

// "level_240_20_120", "level_480_20_120" or "unknown".
std::string_view tail_function_name(TailShape shape);
std::optional<TailShape> tail_shape_named(std::string_view name);

struct InputSpec {
  std::string name;
  std::vector<std::size_t> shape;
};

// Milliseconds rounded to whole numbers, for the log lines.
std::string whole_ms(double ms);
double ms_since(std::chrono::steady_clock::time_point start);

// The four inputs of a tail: source_wav, speaker_condition, frame_condition, mid [1, 111 - rec, 1024].
std::vector<InputSpec> tail_inputs(TailShape shape);

struct LoadResult {
  LoadedModel model;
  double load_ms = 0;
  double first_call_ms = 0;
};

// Loads one function (none: "main") on CPU and GPU, creates its zeroed inputs and runs it once
// asking for `output`. `cache_directory` holds the specialisation cache; none: no cache.
std::expected<LoadResult, std::string> load_mlmodel(const std::filesystem::path& path,
                                                    const std::optional<std::string>& function,
                                                    std::span<const InputSpec> inputs, std::string_view output,
                                                    const std::optional<std::filesystem::path>& cache_directory);

// Three lines "<canonical path> <model.mil mtime seconds>\n": stream, reference, LavaSR.
std::string model_stamp(const std::filesystem::path& stream, const std::filesystem::path& reference,
                        const std::filesystem::path& lavasr);

// Tails the stream model provides: both when model.mil defines level_240_20_120, else the large one.
std::vector<TailShape> available_tails(const std::filesystem::path& stream_model_path);

// The remembered tail worth loading in the background at start-up, if any.
std::optional<TailShape> preload_tail(const StartLevels& levels, TailShape initial,
                                      std::span<const TailShape> available);

// Loads the model set using the engine cache directory.
std::expected<CoreMlModels, std::string> load_coreml_models(const std::filesystem::path& stream,
                                                            const std::filesystem::path& reference,
                                                            const std::filesystem::path& lavasr,
                                                            std::string_view precision);
// The same with the cache directory given (none: no specialisation cache).
std::expected<CoreMlModels, std::string> load_coreml_models(const std::filesystem::path& stream,
                                                            const std::filesystem::path& reference,
                                                            const std::filesystem::path& lavasr,
                                                            std::string_view precision,
                                                            const std::optional<std::filesystem::path>& cache_dir);

}  // namespace quavora::engine
