#pragma once
// The set-once cell that receives the loaded model set.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// The loaded models; the model runtime fills in the rest when it lands.
struct CoreMlModels {
  std::optional<std::string> reference_id;
  std::optional<std::string> reference_scope;
  std::vector<TailShape> available_tails;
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
