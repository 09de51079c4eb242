#pragma once
#include <memory>
#include <string>

#include "models/model_paths.hpp"
#include "models/model_slot.hpp"

namespace quavora::engine {

// Body of the model-load thread: loads the three models and fills the slot; a failure
// ends the engine process.
void run_model_load(ModelPaths paths, std::string precision, std::shared_ptr<ModelSlot> slot);

}  // namespace quavora::engine
