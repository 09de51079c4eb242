#include "models/model_load.hpp"

#include "cli/command.hpp"
#include "quavora/common/log.hpp"

namespace quavora::engine {

void run_model_load(ModelPaths, std::string precision, std::shared_ptr<ModelSlot>) {
  if (precision != kModelPrecision)
    exit_with_failure("This engine requires the " + std::string(kModelPrecision) + " Core ML model package.");
  // TEMPORARY: the model runtime lands in a later change; until then the slot stays empty
  // and the engine reports that the model is loading.
  log::line("model runtime not in this build: the voice model stays unloaded");
}

}  // namespace quavora::engine
