#include "core/app_handle.hpp"
#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "core/native_engine_state.hpp"
#include "engine_control/voice_run.hpp"
#include "services/local_api.hpp"

namespace quavora::app {
namespace {

template <typename F>
LocalApiEngine::Operation on_engine(F body) {
  return [body](AppHandle& app, const nlohmann::json& payload) -> std::expected<nlohmann::json, std::string> {
    auto reply = body(app, *app.states().engine, payload);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return nlohmann::json(std::move(*reply));
  };
}

}  // namespace

void connect_local_api_engine(LocalApiEngine& engine) {
  using State = NativeEngineState;
  using Payload = const nlohmann::json&;
  engine.start = on_engine([](AppHandle& app, State& s, Payload p) { return start_voice_transform(app, s, p); });
  engine.stop = on_engine([](AppHandle& app, State& s, Payload) { return stop_voice_transform(app, s); });
  engine.set_voice = on_engine([](AppHandle& app, State& s, Payload p) { return set_voice_transform_voice(app, s, p); });
  engine.set_effect =
      on_engine([](AppHandle& app, State& s, Payload p) { return set_voice_transform_effect(app, s, p); });
  engine.set_audio_devices =
      on_engine([](AppHandle& app, State& s, Payload p) { return set_voice_transform_audio_devices(app, s, p); });
  engine.set_monitoring =
      on_engine([](AppHandle& app, State& s, Payload p) { return set_voice_transform_monitoring(app, s, p); });
  engine.status = nullptr;  // the published state
  engine.smoothed_latency_ms = [](AppHandle& app) {
    return app.states().engine->engine_timing.with([](const EngineTiming& timing) {
      return timing.has_latency ? std::optional(timing.latency_ms) : std::nullopt;
    });
  };
}

}  // namespace quavora::app
