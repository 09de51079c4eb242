// POST /product/start, /product/stop, /product/prewarm, /product/effect, /product/monitor.
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/devices.hpp"
#include "audio/effects_owner.hpp"
#include "audio/sounds_output.hpp"
#include "audio/voice_owner.hpp"
#include "server/responses.hpp"
#include "server/routes.hpp"

namespace quavora::engine {
namespace {

using json_out::Json;

http::Response model_error_reply(const ModelStateError& error) {
  return engine_error_reply(error.status, error.message);
}

// The stored effect, built again; none when no preset is stored.
std::expected<std::optional<EffectChain>, std::string> stored_effect(ServerState& state) {
  std::lock_guard lock(state.effect.mutex);
  if (!state.effect.preset) return std::optional<EffectChain>();
  auto chain = parse_preset(state.effect.id, *state.effect.preset);
  if (!chain) return std::unexpected(chain.error());
  return std::optional<EffectChain>(std::move(*chain));
}

http::Response start_reply(const LiveStats& stats, bool low_latency) {
  const json_out::RawMember extra[] = {
      {"native", "true"},
      {"ok", "true"},
      {"postProcessor", low_latency ? R"("off")" : R"("lavasr")"},
      {"sampleRate", "48000"},
  };
  return json_text_reply(200, live_status_text(stats, extra));
}

// The status document with "ok": true.
http::Response ok_status_reply(const LiveStats& stats) {
  const json_out::RawMember extra[] = {{"ok", "true"}};
  return json_text_reply(200, live_status_text(stats, extra));
}

// An empty device name asks for no device, like an absent one.
std::optional<std::string> named(const std::optional<std::string>& device) {
  return device && !device->empty() ? device : std::nullopt;
}

// A hand-over from a running pipeline to the next: the last one plays on until the next one plays
// its first block, so that the output keeps its sound and the microphone its recording stream.
constexpr auto kFirstBlockWait = std::chrono::seconds(5);
constexpr auto kFadeWait = std::chrono::milliseconds(250);

// Polls `done` every 2 ms until it holds or `limit` passed.
template <class Done>
void wait_until(Done done, std::chrono::steady_clock::duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Hands over from the slot's pipeline, if one runs, to `next` (started with `takes_over`): waits
// until the next one plays its first block (kFirstBlockWait at most), then the last one fades out
// while the next one fades in, and stops with the soundboard playing on through the next one's
// outputs. When the next one ended on its way instead, it goes, the last one plays on, and its
// error is the answer.
std::optional<std::string> hand_over(LiveAudioSlot& slot, LiveAudio& next) {
  if (slot.live && slot.live->owner_running()) {
    wait_until([&] { return next.output_stats->sounded.load() || !next.owner_running(); }, kFirstBlockWait);
    if (!next.owner_running()) {
      std::string error = audio_thread_error_text(next);
      retire_live_audio(next);
      return error;
    }
    LiveAudio& last = *slot.live;
    const bool monitored = snapshot_session(last).monitor_device.has_value();
    last.output_stats->fade_out = true;
    last.monitor_stats->fade_out = true;
    const auto faded = [&] {
      return last.output_stats->faded.load() && (!monitored || last.monitor_stats->faded.load());
    };
    wait_until([&] { return !last.owner_running() || faded(); }, kFadeWait);
  }
  if (slot.live) retire_live_audio(*slot.live);
  slot.live = std::move(next);
  return std::nullopt;
}

bool is_quality_mode(std::string_view mode) {
  return mode == "adaptive" || mode == "high-quality" || mode == "low-latency";
}

}  // namespace

std::optional<std::string> validate_latency_override(const LatencyOverride& o) {
  if (o.current_ms < 10 || o.current_ms > 640) return "The latency override chunk must be 10-640 ms.";
  if (o.future_ms > 240) return "The latency override lookahead must be at most 240 ms.";
  if (o.smooth_ms < 1 || o.smooth_ms > std::min<std::uint64_t>(o.current_ms, 80))
    return "The latency override crossfade must be 1-80 ms and at most the chunk.";
  if (o.margin_ms > 200) return "The latency override output margin must be at most 200 ms.";
  return std::nullopt;
}

http::Response handle_product_start(ServerState& state, const ProductStartRequest& request) {
  if (request.reference_id) {
    auto models = model_state_error(state.model_slot);
    if (!models) return model_error_reply(models.error());
    {
      std::lock_guard lock((*models)->mutex);
      const auto& m = (*models)->models;
      if (m.reference_id != request.reference_id || m.reference_scope != std::optional<std::string>("product"))
        return engine_error_reply(409, "The conditioned reference does not match the selected voice.");
    }
    if (request.quality_mode && !is_quality_mode(*request.quality_mode))
      return engine_error_reply(409, "Quality mode must be 'adaptive', 'high-quality', or 'low-latency'.");
    if (request.latency_override) {
      if (auto error = validate_latency_override(*request.latency_override)) return engine_error_reply(409, *error);
    }
    auto effect = stored_effect(state);
    if (!effect) return engine_error_reply(409, effect.error());
    auto host = engine_audio_host();
    if (!host) return engine_error_reply(409, host.error());
    const std::string mode = request.quality_mode.value_or("adaptive");

    std::lock_guard lock(state.live_audio.mutex);
    auto& slot = state.live_audio;
    // Started while the last pipeline plays on: a start that fails leaves it running.
    auto started = start_audio_owner(**host, *models,
                                     VoiceStartRequest{.input_device = request.input_device,
                                                       .output_device = request.output_device,
                                                       .monitor_device = named(request.monitor_device),
                                                       .reference_id = *request.reference_id,
                                                       .quality_mode = mode,
                                                       .latency_override = request.latency_override,
                                                       .test_input = request.test_input,
                                                       .effect = std::move(*effect),
                                                       .takes_over = slot.live && slot.live->owner_running()});
    if (!started) return engine_error_reply(409, started.error());
    if (auto failed = hand_over(slot, *started)) return engine_error_reply(409, *failed);
    return start_reply(snapshot_session(*slot.live), mode == "low-latency");
  }

  auto effect = stored_effect(state);
  if (!effect) return engine_error_reply(409, effect.error());
  auto host = engine_audio_host();
  if (!host) return engine_error_reply(409, host.error());

  std::lock_guard lock(state.live_audio.mutex);
  auto& slot = state.live_audio;
  const bool takes_over = slot.live && slot.live->owner_running();
  take_live_audio_slot();
  auto started = start_effects_owner(**host, EffectsStartRequest{.input_device = request.input_device,
                                                                  .output_device = request.output_device,
                                                                  .monitor_device = named(request.monitor_device),
                                                                  .test_input = request.test_input,
                                                                  .effect = std::move(*effect),
                                                                  .takes_over = takes_over});
  if (!started) return engine_error_reply(409, started.error());
  if (auto failed = hand_over(slot, *started)) return engine_error_reply(409, *failed);
  return start_reply(snapshot_session(*slot.live), true);
}

http::Response handle_product_stop(ServerState& state, http::Exchange&) {
  std::lock_guard lock(state.live_audio.mutex);
  if (auto previous = std::exchange(state.live_audio.live, std::nullopt)) stop_live_audio(*previous);
  return ok_status_reply(new_live_status("adaptive", std::nullopt));
}

http::Response handle_product_prewarm(ServerState& state, http::Exchange&) {
  auto models = model_state_error(state.model_slot);
  if (!models) return model_error_reply(models.error());
  { std::lock_guard lock((*models)->mutex); }
  return json_reply(200, Json{{"alreadyWarm", true}, {"native", true}, {"ok", true}, {"upsampler", "lavasr"}});
}

http::Response handle_product_effect(ServerState& state, const EffectRequest& request) {
  const std::string id = request.id.value_or("custom");
  std::optional<EffectChain> chain;
  Json summary = nullptr;
  if (request.preset) {
    auto built = parse_preset(id, *request.preset);
    if (!built) return engine_error_reply(409, built.error());
    const double latency_ms = static_cast<double>(built->latency) * 1000.0 / 48000.0;
    summary = Json{{"id", built->id}, {"name", built->name},
                   {"latencyMs", std::isfinite(latency_ms) ? Json(latency_ms) : Json(nullptr)}};
    chain = std::move(*built);
  }
  {
    std::lock_guard lock(state.effect.mutex);
    state.effect.id = request.preset ? id : std::string();
    state.effect.preset = request.preset;
  }
  std::optional<LiveStats> stats;
  {
    std::unique_lock lock(state.live_audio.mutex);
    auto& live = state.live_audio.live;
    if (live && live->owner_running()) {
      if (auto reply = send_set_effect(*live, std::move(chain)); !reply) return engine_error_reply(409, reply.error());
      stats = snapshot_session(*live);
    }
  }
  if (!stats) stats = product_state(state);
  const std::string summary_text = json_out::dump(summary);
  const json_out::RawMember extra[] = {{"effect", summary_text}, {"ok", "true"}};
  return json_text_reply(200, live_status_text(*stats, extra));
}

http::Response handle_product_monitor(ServerState& state, const MonitorRequest& request) {
  std::lock_guard lock(state.live_audio.mutex);
  auto& live = state.live_audio.live;
  if (!live) return engine_error_reply(409, "Start the voice changer before changing monitoring.");
  if (auto reply = send_set_monitor(*live, named(request.monitor_device)); !reply) return engine_error_reply(409, reply.error());
  return ok_status_reply(snapshot_session(*live));
}

}  // namespace quavora::engine
