#pragma once
// Loading the stream-graph tails that start-up left out: in the background on their own thread,
// or on the calling thread when a step needs one now. Callers hold the model set's mutex.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/model_slot.hpp"

namespace quavora::engine {

inline constexpr const char* kTailLoadThreadName = "coreml-tail-load";

// True when the tail of `shape` is loaded and usable now. Never blocks: starts or polls the one
// background load; a failed background load marks the shape in `failed_tails`.
bool load_graph_tail(CoreMlModels& models, TailShape shape);

// Returns once the tail of `shape` is loaded, waiting for its background load or loading it here.
std::expected<void, std::string> wait_for_tail(CoreMlModels& models, TailShape shape);

// Loads one tail function of the stream model (and runs it once on zeros).
TailLoadResult load_tail_function(const std::filesystem::path& stream_model_path,
                                  std::span<const TailShape> available, TailShape shape,
                                  const std::optional<std::filesystem::path>& cache_directory);

// Body of the thread coreml-tail-load: loads the tail and sends the result.
void run_tail_load(const std::filesystem::path& stream_model_path, const std::vector<TailShape>& available,
                   TailShape shape, const std::optional<std::filesystem::path>& cache_directory,
                   Sender<TailLoadResult> result);

}  // namespace quavora::engine
