#include "models/model_slot.hpp"

namespace quavora::engine {

std::string format_tail_shape(const TailShape& shape) {
  return "TailShape { rec: " + std::to_string(shape.rec) + ", kdec: " + std::to_string(shape.kdec) +
         ", out_len: " + std::to_string(shape.out_len) + " }";
}

void ModelSlot::fill(std::shared_ptr<ModelSet> models) {
  std::lock_guard lock(mutex_);
  if (!models_) models_ = std::move(models);
}

std::shared_ptr<ModelSet> ModelSlot::get() const {
  std::lock_guard lock(mutex_);
  return models_;
}

std::expected<std::shared_ptr<ModelSet>, ModelStateError> model_state_error(const std::shared_ptr<ModelSlot>& slot) {
  if (!slot) return std::unexpected(ModelStateError{409, "The voice model isn't installed. Effect voices work without it."});
  auto models = slot->get();
  if (!models) return std::unexpected(ModelStateError{503, "The voice model is still loading."});
  return models;
}

}  // namespace quavora::engine
