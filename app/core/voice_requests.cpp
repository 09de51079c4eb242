#include "core/voice_requests.hpp"

#include <initializer_list>
#include <string_view>

#include "core/json_member.hpp"
#include "core/text.hpp"

namespace quavora::app {
namespace {

using Value = nlohmann::json;

std::optional<std::string> text(const Value* value) {
  return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

bool is_true(const Value* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

const char* kind_of(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "number";
  }
}

enum class Kind { text, boolean };

struct Checked {
  const char* name;
  Kind kind;
};

// The payload is an object holding `required`, and each checked member present (and, but for
// `required`, not null) is of its kind; else the reader's message.
std::expected<void, std::string> check_record(const Value& payload, std::string_view record, const char* required,
                                              std::initializer_list<Checked> checked) {
  if (!payload.is_object()) {
    return std::unexpected("invalid type: " + std::string(kind_of(payload)) + ", expected struct " + std::string(record));
  }
  if (!payload.contains(required)) return std::unexpected("missing field `" + std::string(required) + "`");
  for (const auto& [name, kind] : checked) {
    const Value* value = json_find(payload, name);
    if (value == nullptr || (value->is_null() && name != std::string_view(required))) continue;
    if (kind == Kind::text ? !value->is_string() : !value->is_boolean()) {
      return std::unexpected(std::string(name) + ": invalid type: " + kind_of(*value) + ", expected " +
                             (kind == Kind::text ? "a string" : "a boolean"));
    }
  }
  return {};
}

}  // namespace

std::optional<RunEffect> read_run_effect(const Value& value) {
  if (!value.is_object()) return std::nullopt;
  const Value* preset = json_find(value, "preset");
  return RunEffect{.id = text(json_find(value, "id")),
                   .preset = preset != nullptr && preset->is_object() ? std::optional(*preset) : std::nullopt};
}

RunOptions read_run_options(const Value& value) {
  RunOptions options;
  options.voice_id = text(json_find(value, "voiceId")).value_or("");
  options.input_device = text(json_find(value, "inputDevice")).value_or("");
  options.output_device = text(json_find(value, "outputDevice")).value_or("");
  options.quality_mode = text(json_find(value, "qualityMode"));
  options.monitor_enabled = is_true(json_find(value, "monitorEnabled"));
  options.monitor_device = text(json_find(value, "monitorDevice"));
  options.ref_wav = text(json_find(value, "refWav")).value_or("");
  options.ref_sha256 = text(json_find(value, "refSha256"));
  options.effects_only = is_true(json_find(value, "effectsOnly"));
  if (const Value* effect = json_find(value, "effect")) options.effect = read_run_effect(*effect);
  if (const Value* latency = json_find(value, "latencyOverride"); latency != nullptr && latency->is_object()) {
    const auto copy = [&](const char* name) {
      const Value* member = json_find(*latency, name);
      return member != nullptr ? *member : Value(nullptr);
    };
    options.latency_override = LatencyOverride{copy("currentMs"), copy("futureMs"), copy("smoothMs"), copy("marginMs")};
  }
  options.test_input = text(json_find(value, "testInput"));
  options.custom_preview = is_true(json_find(value, "customPreview"));
  return options;
}

std::expected<StartRequest, std::string> read_start_request(const Value& payload) {
  if (auto checked = check_record(payload, "StartRequest", "voiceId",
                                  {{"voiceId", Kind::text}, {"idToken", Kind::text}, {"customPreview", Kind::boolean}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return StartRequest{.id_token = text(json_find(payload, "idToken")), .options = read_run_options(payload)};
}

std::expected<SetVoiceRequest, std::string> read_set_voice_request(const Value& payload) {
  if (auto checked = check_record(payload, "SetVoiceRequest", "voiceId",
                                  {{"voiceId", Kind::text}, {"refWav", Kind::text}, {"idToken", Kind::text}});
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return SetVoiceRequest{.voice_id = payload["voiceId"].get<std::string>(),
                         .ref_wav = text(json_find(payload, "refWav")).value_or(""),
                         .id_token = text(json_find(payload, "idToken"))};
}

MonitoringRequest read_monitoring_request(const Value& payload) {
  return MonitoringRequest{.enabled = is_true(json_find(payload, "enabled")),
                           .monitor_device = text(json_find(payload, "monitorDevice"))};
}

AudioDevicesRequest read_audio_devices_request(const Value& payload) {
  AudioDevicesRequest request;
  if (const Value* value = json_find(payload, "inputDevice")) request.input_device = text(value).value_or("");
  if (const Value* value = json_find(payload, "outputDevice")) request.output_device = text(value).value_or("");
  if (const Value* value = json_find(payload, "qualityMode")) request.quality_mode = text(value);
  if (const Value* value = json_find(payload, "monitorEnabled")) request.monitor_enabled = is_true(value);
  if (const Value* value = json_find(payload, "monitorDevice")) request.monitor_device = text(value);
  return request;
}

SetEffectRequest read_set_effect_request(const Value& payload) {
  const Value* effect = json_find(payload, "effect");
  return SetEffectRequest{.effect = effect != nullptr ? read_run_effect(*effect) : std::nullopt};
}

PrewarmRequest read_prewarm_request(const Value& payload) {
  PrewarmRequest request;
  if (const auto path = text(json_find(payload, "refWav"))) {
    if (std::string trimmed = trim_space(*path); !trimmed.empty()) request.ref_wav = std::move(trimmed);
  }
  return request;
}

}  // namespace quavora::app
