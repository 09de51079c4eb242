#pragma once
// Request records of the engine's JSON routes and their strict body reader.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio/latency_override.hpp"

namespace quavora::engine {

// The voice gate: a level in dBFS or a word ("auto"); the route decides which are valid.
using GateSetting = std::variant<float, std::string>;

struct ProductStartRequest {
  std::string input_device;
  std::string output_device;
  std::optional<std::string> monitor_device;
  std::optional<std::string> quality_mode;
  std::optional<std::string> reference_id;
  std::optional<std::string> test_input;
  std::optional<LatencyOverride> latency_override;
};

struct EffectRequest {
  std::optional<nlohmann::json> preset;  // null and absent are both "no preset"
  std::optional<std::string> id;
};

struct MonitorRequest {
  std::optional<std::string> monitor_device;
};

struct ConfigureRequest {
  std::optional<bool> use_ema;
  std::optional<bool> mask_target_condition;
  std::optional<bool> optimize_reference;
  std::optional<std::uint64_t> reference_seconds;
};

struct LevelsRequest {
  std::optional<float> mic;
  std::optional<float> output;
  std::optional<float> monitor;
  std::optional<GateSetting> gate;
};

struct LoadRequest {
  std::string id;
  std::string path;
  std::optional<double> start_seconds;
  std::optional<double> end_seconds;
};

struct UnloadRequest {
  std::string id;
};

struct PlayRequest {
  std::string id;
  std::optional<float> gain_db;
  std::optional<bool> loop;
  std::optional<bool> preview;
  std::optional<std::string> retrigger;
  std::optional<std::string> mic;
};

struct StopRequest {
  std::optional<std::string> id;
  std::optional<std::uint64_t> play_id;
};

struct VolumeRequest {
  std::optional<float> volume;
  std::optional<float> monitor;
};

struct OutputRequest {
  std::optional<std::string> output_device;
  std::optional<std::string> monitor_device;
  std::optional<bool> reopen_only;
};

struct PreviewRequest {
  std::optional<std::string> device;
};

struct WaveformRequest {
  std::string path;
  std::optional<std::uint64_t> points;
};

struct ExportRequest {
  std::string path;
  std::string out_path;
  std::optional<double> start_seconds;
  std::optional<double> end_seconds;
};

// A body that does not decode. `syntax` bodies are not valid JSON (answered 400),
// the others are valid JSON of the wrong shape (answered 422). `message` is the member
// path (when there is one), the reader's message and its line and column, for example
// "mic: invalid type: string \"0.5\", expected f32 at line 1 column 12".
struct BodyError {
  bool syntax = false;
  std::string message;
};

// Decodes one body into a record; trailing non-whitespace after the value is an error.
template <class Record>
std::expected<Record, BodyError> decode_body(std::string_view body);

}  // namespace quavora::engine
