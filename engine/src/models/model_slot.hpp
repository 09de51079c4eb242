#pragma once
// The set-once cell that receives the loaded model set.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quavora/common/channel.hpp"
#include "quavora/platform/ml.hpp"

namespace quavora::engine {

// One size class of the stream graph.
struct TailShape {
  std::uint64_t rec = 0;
  std::uint64_t kdec = 0;
  std::uint64_t out_len = 0;
  bool operator==(const TailShape&) const = default;
};

// "TailShape { rec: 33, kdec: 43, out_len: 9920 }"
std::string format_tail_shape(const TailShape& shape);

// One input feature of a loaded model: its name and the array every prediction reads.
using InputArray = std::pair<std::string, std::shared_ptr<ml::MultiArray>>;

// One loaded model or function; its input arrays are created once and written in place.
struct LoadedModel {
  std::vector<InputArray> inputs;
  std::optional<ml::Model> model;  // set by every load; empty only in a default-made value
};

// One loaded stream-graph tail: inputs "source_wav", "speaker_condition", "frame_condition", "mid".
struct GraphTail {
  TailShape shape;
  std::vector<InputArray> inputs;
  std::optional<ml::Model> model;
};

// A loaded tail function with its load and first-call milliseconds.
struct LoadedTail {
  LoadedModel model;
  double load_ms = 0;
  double first_call_ms = 0;
};

// What one tail load delivers: the loaded tail or an error text.
using TailLoadResult = std::expected<LoadedTail, std::string>;

// The one background tail load in progress: where its result arrives and the shape it loads.
struct PendingTail {
  Receiver<TailLoadResult> result;
  TailShape shape;
};

// The (speaker_condition, frame_condition) of the conditioned target voice.
using Conditioning = std::pair<std::vector<float>, std::vector<float>>;

// The loaded models.
struct CoreMlModels {
  LoadedModel encoder;
  std::filesystem::path stream_model_path;
  LoadedModel reference;
  LoadedModel lavasr;
  std::optional<Conditioning> conditioning;
  std::optional<std::string> reference_id;
  std::optional<std::string> reference_scope;
  std::vector<TailShape> available_tails;
  std::vector<GraphTail> tails;
  std::optional<PendingTail> pending_tail;
  // Shapes whose background load failed; they are not loaded in the background again.
  std::vector<TailShape> failed_tails;
  // The engine cache directory the load used (none: no specialisation cache); later tail loads use it too.
  std::optional<std::filesystem::path> cache_directory;
};

// The model set behind its own mutex; every model access holds the mutex for that access only.
struct ModelSet {
  std::mutex mutex;
  CoreMlModels models;
};

class ModelSlot {
 public:
  // Empty until the first fill; later fills are dropped.
  void fill(std::shared_ptr<ModelSet> models);
  std::shared_ptr<ModelSet> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ModelSet> models_;
};

struct ModelStateError {
  unsigned status;
  std::string message;
};

// The model set, or why a route cannot use it: 409 without a voice model (no slot), 503 while loading.
std::expected<std::shared_ptr<ModelSet>, ModelStateError> model_state_error(const std::shared_ptr<ModelSlot>& slot);

}  // namespace quavora::engine
