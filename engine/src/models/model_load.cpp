#include "models/model_load.hpp"

#include <chrono>
#include <cstdio>

#include "models/model_loader.hpp"
#include "process/failure_exit.hpp"
#include "quavora/common/log.hpp"

namespace quavora::engine {

void run_model_load(ModelPaths paths, std::string precision, std::shared_ptr<ModelSlot> slot) {
  const auto start = std::chrono::steady_clock::now();
  auto models = load_coreml_models(paths.stream_model, paths.reference_model, paths.lavasr_model, precision);
  if (!models) exit_with_failure(models.error());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", ms);
  log::line("loaded coreml-fp32 graph on coreml-gpu in " + std::string(elapsed) + " ms");
  auto set = std::make_shared<ModelSet>();
  set->models = std::move(*models);
  if (slot) slot->fill(std::move(set));
}

}  // namespace quavora::engine
