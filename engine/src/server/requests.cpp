#include "server/requests.hpp"

#include "quavora/common/strict_json.hpp"

namespace quavora::engine {
namespace {

using strict_json::Boolean;
using strict_json::F32;
using strict_json::F64;
using strict_json::Nested;
using strict_json::optional;
using strict_json::required;
using strict_json::String;
using strict_json::U64;
using strict_json::Untagged;
using strict_json::Value;
using strict_json::Usize;

// A gate is a number (the level, as an f32 member reads it) or a string (a word).
struct GateAlternatives {
  using value_type = GateSetting;
  static constexpr std::string_view name = "GateSetting";
  static bool convert(const nlohmann::json& value, GateSetting& out) {
    if (const auto level = strict_json::number_as_f32(value)) {
      out = *level;
      return true;
    }
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
  }
};

// Each record's shape: its name and its members in declaration order.
template <class Record>
struct Described;

template <>
struct Described<LatencyOverride> {
  using R = LatencyOverride;
  static constexpr auto shape = strict_json::shape<R>(
      "LatencyOverride",
      required<&R::current_ms, Usize>("current_ms"),
      required<&R::future_ms, Usize>("future_ms"),
      required<&R::smooth_ms, Usize>("smooth_ms"),
      required<&R::margin_ms, Usize>("margin_ms"));
};

template <>
struct Described<ProductStartRequest> {
  using R = ProductStartRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "ProductStartRequest",
      required<&R::input_device, String>("input_device"),
      required<&R::output_device, String>("output_device"),
      optional<&R::monitor_device, String>("monitor_device"),
      optional<&R::quality_mode, String>("quality_mode"),
      optional<&R::reference_id, String>("reference_id"),
      optional<&R::test_input, String>("test_input"),
      optional<&R::latency_override, Nested<Described<LatencyOverride>::shape>>("latency_override"));
};

template <>
struct Described<EffectRequest> {
  using R = EffectRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "EffectRequest",
      optional<&R::preset, Value>("preset"),
      optional<&R::id, String>("id"));
};

template <>
struct Described<MonitorRequest> {
  using R = MonitorRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "MonitorRequest",
      optional<&R::monitor_device, String>("monitor_device"));
};

template <>
struct Described<ConfigureRequest> {
  using R = ConfigureRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "ConfigureRequest",
      optional<&R::use_ema, Boolean>("use_ema"),
      optional<&R::mask_target_condition, Boolean>("mask_target_condition"),
      optional<&R::optimize_reference, Boolean>("optimize_reference"),
      optional<&R::reference_seconds, Usize>("reference_seconds"));
};

template <>
struct Described<LevelsRequest> {
  using R = LevelsRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "LevelsRequest",
      optional<&R::mic, F32>("mic"),
      optional<&R::output, F32>("output"),
      optional<&R::monitor, F32>("monitor"),
      optional<&R::gate, Untagged<GateAlternatives>>("gate"));
};

template <>
struct Described<LoadRequest> {
  using R = LoadRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "LoadRequest",
      required<&R::id, String>("id"),
      required<&R::path, String>("path"),
      optional<&R::start_seconds, F64>("start_seconds"),
      optional<&R::end_seconds, F64>("end_seconds"));
};

template <>
struct Described<UnloadRequest> {
  using R = UnloadRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "UnloadRequest",
      required<&R::id, String>("id"));
};

template <>
struct Described<PlayRequest> {
  using R = PlayRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "PlayRequest",
      required<&R::id, String>("id"),
      optional<&R::gain_db, F32>("gain_db"),
      optional<&R::loop, Boolean>("loop"),
      optional<&R::preview, Boolean>("preview"),
      optional<&R::retrigger, String>("retrigger"),
      optional<&R::mic, String>("mic"));
};

template <>
struct Described<StopRequest> {
  using R = StopRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "StopRequest",
      optional<&R::id, String>("id"),
      optional<&R::play_id, U64>("play_id"));
};

template <>
struct Described<VolumeRequest> {
  using R = VolumeRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "VolumeRequest",
      optional<&R::volume, F32>("volume"),
      optional<&R::monitor, F32>("monitor"));
};

template <>
struct Described<OutputRequest> {
  using R = OutputRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "OutputRequest",
      optional<&R::output_device, String>("output_device"),
      optional<&R::monitor_device, String>("monitor_device"),
      optional<&R::reopen_only, Boolean>("reopen_only"));
};

template <>
struct Described<PreviewRequest> {
  using R = PreviewRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "PreviewRequest",
      optional<&R::device, String>("device"));
};

template <>
struct Described<WaveformRequest> {
  using R = WaveformRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "WaveformRequest",
      required<&R::path, String>("path"),
      optional<&R::points, Usize>("points"));
};

template <>
struct Described<ExportRequest> {
  using R = ExportRequest;
  static constexpr auto shape = strict_json::shape<R>(
      "ExportRequest",
      required<&R::path, String>("path"),
      required<&R::out_path, String>("out_path"),
      optional<&R::start_seconds, F64>("start_seconds"),
      optional<&R::end_seconds, F64>("end_seconds"));
};

}  // namespace

template <class Record>
std::expected<Record, BodyError> decode_body(std::string_view body) {
  auto record = strict_json::read(body, Described<Record>::shape);
  if (!record) return std::unexpected(BodyError{record.error().syntax, std::move(record.error().message)});
  return std::move(*record);
}

template std::expected<ProductStartRequest, BodyError> decode_body(std::string_view);
template std::expected<EffectRequest, BodyError> decode_body(std::string_view);
template std::expected<MonitorRequest, BodyError> decode_body(std::string_view);
template std::expected<ConfigureRequest, BodyError> decode_body(std::string_view);
template std::expected<LevelsRequest, BodyError> decode_body(std::string_view);
template std::expected<LoadRequest, BodyError> decode_body(std::string_view);
template std::expected<UnloadRequest, BodyError> decode_body(std::string_view);
template std::expected<PlayRequest, BodyError> decode_body(std::string_view);
template std::expected<StopRequest, BodyError> decode_body(std::string_view);
template std::expected<VolumeRequest, BodyError> decode_body(std::string_view);
template std::expected<OutputRequest, BodyError> decode_body(std::string_view);
template std::expected<PreviewRequest, BodyError> decode_body(std::string_view);
template std::expected<WaveformRequest, BodyError> decode_body(std::string_view);
template std::expected<ExportRequest, BodyError> decode_body(std::string_view);

}  // namespace quavora::engine
