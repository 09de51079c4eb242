#pragma once
// The background model update: once per application run, after the engine was resolved from an
// activated runtime, a worker asks the manifest whether another model package should replace the
// installed one, installs it and activates it for the next engine start. It never touches the
// running engine, the package status or the pages; it reports through the log only.
#include <optional>
#include <string>

#include "core/native_engine_state.hpp"

namespace quavora::app {

class AppHandle;

struct ModelUpdateContext {
  std::string precision;                    // of the installed package
  std::optional<std::string> stream_graph;  // of the installed package
  std::string model_version;                // installed
};

// Starts the update worker unless one was started in this run already.
void start_model_update(AppHandle& app, NativeEngineState& state, ModelUpdateContext context);

// The worker's body.
void install_model_update(AppHandle& app, NativeEngineState& state, const ModelUpdateContext& context);

}  // namespace quavora::app
