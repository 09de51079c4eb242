#include "core/app_handle.hpp"
#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "core/native_engine_state.hpp"
#include "engine_control/voice_run.hpp"
#include "services/local_api.hpp"

namespace quavora::app {
namespace {

// An engine-control operation as the local API calls it: the answer as plain JSON.
template <typename... Request, typename F>
auto on_engine(F body) {
  return [body](AppHandle& app, const Request&... request) -> LocalApiEngine::Reply {
    auto reply = body(app, *app.states().engine, request...);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return nlohmann::json(std::move(*reply));
  };
}

}  // namespace

void connect_local_api_engine(LocalApiEngine& engine) {
  engine.start = on_engine<StartRequest>(start_voice_transform);
  engine.stop = on_engine<>(stop_voice_transform);
  engine.set_voice = on_engine<SetVoiceRequest>(set_voice_transform_voice);
  engine.set_effect = on_engine<SetEffectRequest>(set_voice_transform_effect);
  engine.set_audio_devices = on_engine<AudioDevicesRequest>(set_voice_transform_audio_devices);
  engine.set_monitoring = on_engine<MonitoringRequest>(set_voice_transform_monitoring);
  engine.status = nullptr;  // the published state
  engine.smoothed_latency_ms = [](AppHandle& app) {
    return app.states().engine->engine_timing.with([](const EngineTiming& timing) {
      return timing.has_latency ? std::optional(timing.latency_ms) : std::nullopt;
    });
  };
}

}  // namespace quavora::app
