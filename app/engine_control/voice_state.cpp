#include "engine_control/voice_state.hpp"

#include <cmath>

#include "core/api_events.hpp"
#include "core/app_handle.hpp"
#include "core/json_member.hpp"
#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/file_io.hpp"

namespace quavora::app {
namespace {

using Json = nlohmann::ordered_json;

// Whether two latencyMs values (null or a number) differ enough to be sent again.
bool latency_changed(const Json& a, const Json& b) {
  if (a.is_number() != b.is_number()) return true;
  if (!a.is_number()) return false;
  return std::abs(a.get<double>() - b.get<double>()) >= 20.0;
}

bool should_broadcast(const std::optional<Json>& last, const Json& status) {
  if (!last) return true;
  for (const char* key : {"state", "message", "startedAt"}) {
    if (json_values_differ(json_find(*last, key), json_find(status, key))) return true;
  }
  return latency_changed(last->at("latencyMs"), status.at("latencyMs"));
}

}  // namespace

std::string text_member(const Json& object, std::string_view name) {
  const Json* value = json_find(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

Json member_or_null(const Json& object, std::string_view name) {
  const Json* value = json_find(object, name);
  return value != nullptr ? *value : Json(nullptr);
}

bool bool_member(const Json& object, std::string_view name) {
  const Json* value = json_find(object, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

Json set_engine_state(NativeEngineState& state, std::string_view name, std::string_view message,
                      std::optional<Json> performance) {
  const std::optional<Json> previous = state.published_state.with([](const Json& published) -> std::optional<Json> {
    const Json* started = json_find(published, "startedAt");
    return started != nullptr ? std::optional(*started) : std::nullopt;
  });
  Json started_at = nullptr;
  const std::uint64_t now = now_unix_ms();
  if (name == "running") {
    started_at = previous && !previous->is_null() ? *previous : Json(now);
  } else if (name != "idle" && previous) {
    started_at = *previous;
  }
  Json value{{"state", name}, {"message", message}, {"startedAt", std::move(started_at)}, {"updatedAt", now}};
  if (performance) value["performance"] = std::move(*performance);
  if (auto run_id = state.current_run_id.copy()) value["runId"] = std::move(*run_id);
  return value;
}

Json engine_state_json(const Json& value, bool has_latency, double latency_ms) {
  Json status = Json::object();
  for (const char* key : {"state", "message", "startedAt", "updatedAt"}) status[key] = member_or_null(value, key);
  status["latencyMs"] = nullptr;
  if (has_latency && text_member(value, "state") == "running" && std::isfinite(latency_ms) && latency_ms > 0) {
    status["latencyMs"] = static_cast<std::uint64_t>(std::round(latency_ms / 10.0) * 10.0);
  }
  return status;
}

void publish_engine_state(AppHandle& app, NativeEngineState& state, Json value) {
  const std::string name = text_member(value, "state");
  if (name == "error" || name == "idle") {
    restore_default_microphone(app, state.audio_host, state.before_microphone_restore);
  } else if (name == "running") {
    const bool preview =
        state.run_options.with([](const std::optional<RunOptions>& options) { return options && options->custom_preview; });
    if (!preview && switch_default_microphone(app, state.audio_host)) value["defaultMicSwitched"] = true;
  }
  state.published_state.replace(value);

  const std::optional<Json> broadcast = state.engine_timing.with([&](EngineTiming& timing) -> std::optional<Json> {
    if (name == "running") {
      const Json::json_pointer pointer("/performance/estimatedE2eLatencyMs");
      const Json* estimate = value.contains(pointer) ? &value.at(pointer) : nullptr;
      if (estimate != nullptr && estimate->is_number()) {
        const double w = estimate->get<double>();
        if (std::isfinite(w) && w > 0) {
          timing.latency_ms = timing.has_latency ? timing.latency_ms + 0.3 * (w - timing.latency_ms) : w;
          timing.has_latency = true;
        }
      }
    } else {
      timing.has_latency = false;
    }
    Json status = engine_state_json(value, timing.has_latency, timing.latency_ms);
    if (!should_broadcast(timing.last_broadcast, status)) return std::nullopt;
    timing.last_broadcast = status;
    return status;
  });
  if (broadcast) {
    if (const auto& publish = app.states().api->publish_event) publish("status", nlohmann::json(*broadcast));
  }
  emit_engine_event(app, "voiceTransformStatus", std::move(value));
}

std::string published_state_name(const NativeEngineState& state) {
  return state.published_state.with([](const Json& published) { return text_member(published, "state"); });
}

Json voice_transform_status(const NativeEngineState& state) { return state.published_state.copy(); }

Json fail_run_start(AppHandle& app, NativeEngineState& state, std::string_view message) {
  if (is_gpu_device_failure(message)) state.engine_restart_pending.store(true);
  Json value = set_engine_state(state, "error", message);
  publish_engine_state(app, state, value);
  return Json{{"ok", false}, {"error", message}, {"status", std::move(value)}};
}

Json cancelled_start_reply(const NativeEngineState& state) {
  return Json{{"ok", true}, {"status", state.published_state.copy()}};
}

bool is_gpu_device_failure(std::string_view text) {
  const std::string lower = lower_ascii(text);
  for (const char* word :
       {"directml", "dmlexecutionprovider", "dmlcommandrecorder", "dxgi", "d3d12", "device removed", "device hung"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quavora::app
