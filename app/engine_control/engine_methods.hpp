#pragma once
// Engine control's backend methods around the voice changer: the background preparation and
// its three methods, device listing, prewarm, the development-model and lab methods and the
// runtime information; and the registration of every engine-control method with the dispatcher.
#include <nlohmann/json.hpp>

#include "core/native_engine_state.hpp"
#include "core/voice_requests.hpp"

namespace quavora::app {

class AppHandle;
class BackendMethods;

// Starts the preparation worker when no runtime is resolved (or `reinstall`) and none runs.
void start_background_preparation(AppHandle& app, NativeEngineState& state, bool reinstall);

// The device list of the running engine, else of one "list-devices" run of the engine files.
nlohmann::ordered_json list_audio_devices(AppHandle& app, NativeEngineState& state);

// Starts the engine, prewarms it once per engine process and prepares the payload's sample.
nlohmann::ordered_json prewarm_voice_transform(AppHandle& app, NativeEngineState& state, const PrewarmRequest& request);

nlohmann::ordered_json quavora_development_model(NativeEngineState& state);
nlohmann::ordered_json ensure_lab_service(AppHandle& app, NativeEngineState& state);

// The backend method voiceTransformGetRuntimeInfo.
nlohmann::ordered_json voice_transform_runtime_info(NativeEngineState& state);

// Registers the preparation, voice-changer, device, prewarm,
// development-model, lab and runtime-information methods.
void register_engine_methods(BackendMethods& methods);

}  // namespace quavora::app
