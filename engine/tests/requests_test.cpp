#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "quavora/common/strict_json.hpp"
#include "server/requests.hpp"

namespace quavora::engine {
namespace {

using nlohmann::json;

// Every member, in declaration order, for comparing whole records.
auto fields(const ProductStartRequest& r) {
  const auto latency = r.latency_override.value_or(LatencyOverride{});
  return std::tuple_cat(
      std::tie(r.input_device, r.output_device, r.monitor_device, r.quality_mode, r.reference_id, r.test_input),
      std::make_tuple(r.latency_override.has_value(), latency.current_ms, latency.future_ms, latency.smooth_ms,
                      latency.margin_ms));
}
auto fields(const EffectRequest& r) { return std::tie(r.preset, r.id); }
auto fields(const MonitorRequest& r) { return std::tie(r.monitor_device); }
auto fields(const ConfigureRequest& r) {
  return std::tie(r.use_ema, r.mask_target_condition, r.optimize_reference, r.reference_seconds);
}
auto fields(const LevelsRequest& r) { return std::tie(r.mic, r.output, r.monitor, r.gate); }
auto fields(const LoadRequest& r) { return std::tie(r.id, r.path, r.start_seconds, r.end_seconds); }
auto fields(const UnloadRequest& r) { return std::tie(r.id); }
auto fields(const PlayRequest& r) { return std::tie(r.id, r.gain_db, r.loop, r.preview, r.retrigger, r.mic); }
auto fields(const StopRequest& r) { return std::tie(r.id, r.play_id); }
auto fields(const VolumeRequest& r) { return std::tie(r.volume, r.monitor); }
auto fields(const OutputRequest& r) { return std::tie(r.output_device, r.monitor_device, r.reopen_only); }
auto fields(const PreviewRequest& r) { return std::tie(r.device); }
auto fields(const WaveformRequest& r) { return std::tie(r.path, r.points); }
auto fields(const ExportRequest& r) { return std::tie(r.path, r.out_path, r.start_seconds, r.end_seconds); }

template <class Record>
Record decoded(std::string_view body) {
  auto record = decode_body<Record>(body);
  EXPECT_TRUE(record.has_value()) << body << " -> " << record.error().message;
  return record.value_or(Record{});
}

// The body as an object and as an array in declaration order both give `want`.
template <class Record>
void expect_reads(std::string_view object, std::string_view array, const Record& want) {
  EXPECT_EQ(fields(decoded<Record>(object)), fields(want)) << object;
  EXPECT_EQ(fields(decoded<Record>(array)), fields(want)) << array;
}

TEST(DecodeBody, ReadsEveryMemberByNameAndByPosition) {
  expect_reads<ProductStartRequest>(
      R"({"test_input":"t.wav","latency_override":{"margin_ms":4,"smooth_ms":3,"future_ms":2,"current_ms":1},
          "reference_id":"r","quality_mode":"q","monitor_device":"m","output_device":"o","input_device":"i"})",
      R"(["i","o","m","q","r","t.wav",[1,2,3,4]])",
      ProductStartRequest{.input_device = "i", .output_device = "o", .monitor_device = "m", .quality_mode = "q",
                          .reference_id = "r", .test_input = "t.wav",
                          .latency_override = LatencyOverride{1, 2, 3, 4}});
  expect_reads<EffectRequest>(R"({"id":"e","preset":{"gain":2}})", R"([{"gain":2},"e"])",
                              EffectRequest{.preset = json{{"gain", 2}}, .id = "e"});
  expect_reads<MonitorRequest>(R"({"monitor_device":"m"})", R"(["m"])", MonitorRequest{.monitor_device = "m"});
  expect_reads<ConfigureRequest>(
      R"({"reference_seconds":9,"optimize_reference":false,"mask_target_condition":true,"use_ema":true})",
      "[true,true,false,9]",
      ConfigureRequest{.use_ema = true, .mask_target_condition = true, .optimize_reference = false,
                       .reference_seconds = 9});
  expect_reads<LevelsRequest>(R"({"gate":"auto","monitor":-6,"output":0.5,"mic":1})", R"([1,0.5,-6,"auto"])",
                              LevelsRequest{.mic = 1.0f, .output = 0.5f, .monitor = -6.0f, .gate = "auto"});
  expect_reads<LoadRequest>(R"({"end_seconds":2.5,"start_seconds":1,"path":"p","id":"i"})", R"(["i","p",1,2.5])",
                            LoadRequest{.id = "i", .path = "p", .start_seconds = 1.0, .end_seconds = 2.5});
  expect_reads<UnloadRequest>(R"({"id":"i"})", R"(["i"])", UnloadRequest{.id = "i"});
  expect_reads<PlayRequest>(
      R"({"mic":"m","retrigger":"restart","preview":false,"loop":true,"gain_db":-3,"id":"i"})",
      R"(["i",-3,true,false,"restart","m"])",
      PlayRequest{.id = "i", .gain_db = -3.0f, .loop = true, .preview = false, .retrigger = "restart", .mic = "m"});
  expect_reads<StopRequest>(R"({"play_id":7,"id":"i"})", R"(["i",7])", StopRequest{.id = "i", .play_id = 7});
  expect_reads<VolumeRequest>(R"({"monitor":0.25,"volume":0.5})", "[0.5,0.25]",
                              VolumeRequest{.volume = 0.5f, .monitor = 0.25f});
  expect_reads<OutputRequest>(R"({"reopen_only":true,"monitor_device":"m","output_device":"o"})", R"(["o","m",true])",
                              OutputRequest{.output_device = "o", .monitor_device = "m", .reopen_only = true});
  expect_reads<PreviewRequest>(R"({"device":"d"})", R"(["d"])", PreviewRequest{.device = "d"});
  expect_reads<WaveformRequest>(R"({"points":512,"path":"p"})", R"(["p",512])",
                                WaveformRequest{.path = "p", .points = 512});
  expect_reads<ExportRequest>(R"({"end_seconds":3,"start_seconds":1.5,"out_path":"o","path":"p"})",
                              R"(["p","o",1.5,3])",
                              ExportRequest{.path = "p", .out_path = "o", .start_seconds = 1.5, .end_seconds = 3.0});
}

TEST(DecodeBody, OptionalMembersMissingOrNullAreEmpty) {
  expect_reads<LevelsRequest>(R"({"mic":null, "gate" : null})", "[null,null,null,null]", LevelsRequest{});
  expect_reads<EffectRequest>(R"({"preset":null})", "[null,null]", EffectRequest{});
  expect_reads<ProductStartRequest>(R"({"input_device":"","output_device":""})",
                                    R"(["","",null,null,null,null,null])", ProductStartRequest{});
  expect_reads<StopRequest>(" \t\r\n{ }\n", "[ null , null ]", StopRequest{});
  expect_reads<WaveformRequest>(R"({"path":"p","points":null})", R"(["p",null])", WaveformRequest{.path = "p"});
}

TEST(DecodeBody, UnknownMembersAreSkipped) {
  // Skipped values are only checked for structure, as the reference stack does: no number range,
  // no UTF-8 and no surrogate checks, and no nesting limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string bodies[] = {R"({"mode":{"a":[1,2,{"b":null}]},"mic":2})", R"({"Mic":1e999,"mic":2})",
                                "{\"mode\":\"\xff\\ud800\",\"mic\":2}", R"({"mic":2,"":[]})",
                                R"({"mic":2,"mic ":-0.5e-3})", "{\"x\":" + deep + ",\"mic\":2}"};
  for (const auto& body : bodies) {
    EXPECT_EQ(decoded<LevelsRequest>(body).mic, 2.0f) << body.substr(0, 60);
  }
}

TEST(DecodeBody, StringsDecodeEveryEscape) {
  EXPECT_EQ(decoded<UnloadRequest>(R"({"id":"q\"b\\s\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000"})").id,
            std::string("q\"b\\s/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80") + '\0');
  EXPECT_EQ(decoded<UnloadRequest>("{\"id\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}").id,
            "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(decoded<UnloadRequest>(R"({"\u0069d":"escaped name"})").id, "escaped name");
}

TEST(DecodeBody, NumbersConvertAsTheMemberKindDoes) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string_view body;
    float mic;
  } f32_cases[] = {
      {R"({"mic":1})", 1.0f},
      {R"({"mic":0.1})", 0.1f},
      {R"({"mic":-40})", -40.0f},
      {R"({"mic":16777217})", 16777216.0f},  // nearest float
      {R"({"mic":2.5E-3})", 0.0025f},
      {R"({"mic":3.4028235e38})", std::numeric_limits<float>::max()},
      {R"({"mic":1e39})", inf},
      {R"({"mic":-1e39})", -inf},
      {R"({"mic":18446744073709551615})", 18446744073709551616.0f},
  };
  for (const auto& c : f32_cases) EXPECT_EQ(decoded<LevelsRequest>(c.body).mic, c.mic) << c.body;
  EXPECT_TRUE(std::signbit(*decoded<LevelsRequest>(R"({"mic":-0})").mic));

  EXPECT_EQ(decoded<LevelsRequest>(R"({"gate":-40})").gate, GateSetting(-40.0f));
  EXPECT_EQ(decoded<LevelsRequest>(R"({"gate":1e39})").gate, GateSetting(inf));
  EXPECT_EQ(decoded<LevelsRequest>(R"({"gate":"auto"})").gate, GateSetting("auto"));
  EXPECT_EQ(decoded<LoadRequest>(R"({"id":"i","path":"p","start_seconds":9007199254740993})").start_seconds,
            9007199254740992.0);
  EXPECT_EQ(decoded<LoadRequest>(R"({"id":"i","path":"p","start_seconds":-2})").start_seconds, -2.0);
  EXPECT_EQ(decoded<LoadRequest>(R"({"id":"i","path":"p","start_seconds":1e-400})").start_seconds, 0.0);
  EXPECT_EQ(decoded<StopRequest>(R"({"play_id":18446744073709551615})").play_id, UINT64_MAX);
  EXPECT_EQ(decoded<WaveformRequest>(R"({"path":"p","points":0})").points, 0u);
}

TEST(DecodeBody, FreeValuesKeepTheirShapeAndNumberKinds) {
  const auto preset = decoded<EffectRequest>(
                          R"({"preset":{"u":1,"i":-1,"f":1.5,"z":-0,"big":18446744073709551616,"s":"\u00e9",
                              "list":[true,null,{}],"dup":1,"dup":2}})")
                          .preset.value_or(nullptr);
  EXPECT_EQ(preset["u"].type(), json::value_t::number_unsigned);
  EXPECT_EQ(preset["i"].type(), json::value_t::number_integer);
  EXPECT_EQ(preset["i"].get<std::int64_t>(), -1);
  EXPECT_EQ(preset["f"].type(), json::value_t::number_float);
  EXPECT_EQ(preset["z"].type(), json::value_t::number_float);  // -0 is not an integer
  EXPECT_TRUE(std::signbit(preset["z"].get<double>()));
  EXPECT_EQ(preset["big"].type(), json::value_t::number_float);
  EXPECT_EQ(preset["s"], "\xc3\xa9");
  EXPECT_EQ(preset["list"], json::parse("[true,null,{}]"));
  EXPECT_EQ(preset["dup"], 2);  // the last one wins
  EXPECT_EQ(preset.size(), 8u);
}

struct Rejected {
  std::expected<void, BodyError> (*decode)(std::string_view);
  std::string body;
  bool syntax;
  std::string message;
};

template <class Record>
std::expected<void, BodyError> attempt(std::string_view body) {
  auto record = decode_body<Record>(body);
  if (!record) return std::unexpected(record.error());
  return {};
}

constexpr auto product = attempt<ProductStartRequest>;
constexpr auto effect = attempt<EffectRequest>;
constexpr auto configure = attempt<ConfigureRequest>;
constexpr auto levels = attempt<LevelsRequest>;
constexpr auto load = attempt<LoadRequest>;
constexpr auto unload = attempt<UnloadRequest>;
constexpr auto play = attempt<PlayRequest>;
constexpr auto stop = attempt<StopRequest>;
constexpr auto monitor = attempt<MonitorRequest>;
constexpr auto waveform = attempt<WaveformRequest>;

void expect_rejected(std::span<const Rejected> cases) {
  for (const auto& c : cases) {
    const auto result = c.decode(c.body);
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_EQ(result.error().message, c.message) << c.body;
    EXPECT_EQ(result.error().syntax, c.syntax) << c.body;
  }
}

TEST(DecodeBody, RejectsMemberValuesOfTheWrongKind) {
  const Rejected cases[] = {
      {levels, R"({"mic":"0.5"})", false, R"(mic: invalid type: string "0.5", expected f32 at line 1 column 12)"},
      {levels, R"({"mic":true})", false, "mic: invalid type: boolean `true`, expected f32 at line 1 column 11"},
      {levels, R"({"mic":[1]})", false, "mic: invalid type: sequence, expected f32 at line 1 column 7"},
      {levels, R"({"mic":{}})", false, "mic: invalid type: map, expected f32 at line 1 column 7"},
      {stop, R"({"play_id":-3})", false, "play_id: invalid value: integer `-3`, expected u64 at line 1 column 13"},
      // Floats are written shortest, always with a fraction or an exponent.
      {stop, R"({"play_id":3.0})", false,
       "play_id: invalid type: floating point `3.0`, expected u64 at line 1 column 14"},
      {stop, R"({"play_id":-0})", false,
       "play_id: invalid type: floating point `-0.0`, expected u64 at line 1 column 13"},
      {stop, R"({"play_id":1e20})", false,
       "play_id: invalid type: floating point `1e20`, expected u64 at line 1 column 15"},
      {stop, R"({"play_id":1e-7})", false,
       "play_id: invalid type: floating point `1e-7`, expected u64 at line 1 column 15"},
      {stop, R"({"play_id":0.0001})", false,
       "play_id: invalid type: floating point `0.0001`, expected u64 at line 1 column 17"},
      {stop, R"({"play_id":12.5})", false,
       "play_id: invalid type: floating point `12.5`, expected u64 at line 1 column 15"},
      {stop, R"({"play_id":1e15})", false,
       "play_id: invalid type: floating point `1000000000000000.0`, expected u64 at line 1 column 15"},
      {stop, R"({"play_id":1e16})", false,
       "play_id: invalid type: floating point `1e16`, expected u64 at line 1 column 15"},
      {stop, R"({"play_id":18446744073709551616})", false,
       "play_id: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 31"},
      {stop, R"({"play_id":"7"})", false, R"(play_id: invalid type: string "7", expected u64 at line 1 column 14)"},
      {configure, R"({"use_ema":false,"reference_seconds":-1})", false,
       "reference_seconds: invalid value: integer `-1`, expected usize at line 1 column 39"},
      {waveform, R"({"path":"p","points":2.5})", false,
       "points: invalid type: floating point `2.5`, expected usize at line 1 column 24"},
      {stop, R"({"id":7})", false, "id: invalid type: integer `7`, expected a string at line 1 column 7"},
      {unload, R"({"id":null})", false, "id: invalid type: null, expected a string at line 1 column 10"},
      {play, R"({"id":"x","loop":1})", false,
       "loop: invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {play, R"({"id":"x","loop":"true"})", false,
       R"(loop: invalid type: string "true", expected a boolean at line 1 column 23)"},
      {load, R"({"id":"a","path":"b","start_seconds":"1"})", false,
       R"(start_seconds: invalid type: string "1", expected f64 at line 1 column 40)"},
      // Strings in messages are quoted with \" \\ \n \0 escapes and \u{..} for other controls and marks.
      {levels, R"({"mic":"a\"b\\c\nd\u0000\u001f\u00e9\u0301'\u200b"})", false,
       R"(mic: invalid type: string "a\"b\\c\nd\0\u{1f}é\u{301}'\u{200b}", expected f32 at line 1 column 50)"},
      // A gate that is neither a number nor a string is reported where its record ends.
      {levels, R"({"gate":true})", false,
       "gate: data did not match any variant of untagged enum GateSetting at line 1 column 13"},
      {levels, R"({"gate":{"level":-40},"mic":1})", false,
       "gate: data did not match any variant of untagged enum GateSetting at line 1 column 21"},
      {levels, "[null,null,null,false]", false,
       "[3]: data did not match any variant of untagged enum GateSetting at line 1 column 22"},
  };
  expect_rejected(cases);
}

TEST(DecodeBody, RejectsRecordsOfTheWrongShape) {
  const Rejected cases[] = {
      {levels, "[1,2,3]", false, "invalid length 3, expected struct LevelsRequest with 4 elements at line 1 column 7"},
      {monitor, "[]", false, "invalid length 0, expected struct MonitorRequest with 1 element at line 1 column 2"},
      {levels, "[1,2,3,4,5]", true, "trailing characters at line 1 column 10"},
      {levels, "[1,2,3,4,]", true, "trailing comma at line 1 column 10"},
      {levels, "5", false, "invalid type: integer `5`, expected struct LevelsRequest at line 1 column 1"},
      {levels, R"("levels")", false,
       R"(invalid type: string "levels", expected struct LevelsRequest at line 1 column 8)"},
      {levels, "null", false, "invalid type: null, expected struct LevelsRequest at line 1 column 4"},
      {unload, "{}", false, "missing field `id` at line 1 column 2"},
      {load, R"({"path":"p"})", false, "missing field `id` at line 1 column 12"},
      {load, R"({"id":"i"})", false, "missing field `path` at line 1 column 10"},
      {levels, R"({"mic":1,"mic":2})", false, "duplicate field `mic` at line 1 column 14"},
      {levels, R"({"mic":null,"mic":2})", false, "duplicate field `mic` at line 1 column 17"},
      {product, R"({"latency_override":{"current_ms":1,"future_ms":2,"smooth_ms":3}})", false,
       "latency_override: missing field `margin_ms` at line 1 column 64"},
      {product, R"({"latency_override":{"current_ms":1,"future_ms":2,"smooth_ms":3,"margin_ms":null}})", false,
       "latency_override.margin_ms: invalid type: null, expected usize at line 1 column 80"},
      {product, R"({"latency_override":{"current_ms":1,"current_ms":1}})", false,
       "latency_override: duplicate field `current_ms` at line 1 column 48"},
      {product, R"({"latency_override":[1,2,3]})", false,
       "latency_override: invalid length 3, expected struct LatencyOverride with 4 elements at line 1 column 27"},
      {product, R"({"latency_override":[1,2,3,"4"]})", false,
       R"(latency_override[3]: invalid type: string "4", expected usize at line 1 column 30)"},
      {product, R"({"latency_override":5})", false,
       "latency_override: invalid type: integer `5`, expected struct LatencyOverride at line 1 column 21"},
      {product, R"(["a","b",null,null,null,null,{"current_ms":1,"future_ms":-2}])", false,
       "[6].future_ms: invalid value: integer `-2`, expected usize at line 1 column 59"},
      {product, R"({"output_device":"b"})", false, "missing field `input_device` at line 1 column 21"},
  };
  expect_rejected(cases);
}

TEST(DecodeBody, RejectsInvalidJson) {
  const Rejected cases[] = {
      {levels, "", true, "EOF while parsing a value at line 1 column 0"},
      {levels, "\n\n", true, "EOF while parsing a value at line 3 column 0"},
      {levels, "nul", true, "EOF while parsing a value at line 1 column 3"},
      {levels, "nulx", true, "expected ident at line 1 column 4"},
      {levels, "\xef\xbb\xbf{}", true, "expected value at line 1 column 1"},
      {levels, R"({"mic":nul)", true, "mic: EOF while parsing a value at line 1 column 10"},
      {levels, R"({"mic":nulx})", true, "mic: expected ident at line 1 column 11"},
      {levels, R"({"mic":})", true, "mic: expected value at line 1 column 8"},
      {levels, R"({"mic" 1})", true, "expected `:` at line 1 column 8"},
      {levels, R"({"mic":1 "output":2})", true, "expected `,` or `}` at line 1 column 10"},
      {levels, R"({"mic":1,})", true, "trailing comma at line 1 column 10"},
      {levels, "{mic:1}", true, "key must be a string at line 1 column 2"},
      {levels, R"({"mic":1)", true, "EOF while parsing an object at line 1 column 8"},
      {levels, "[1", true, "EOF while parsing a list at line 1 column 2"},
      {levels, "[1 2]", true, "expected `,` or `]` at line 1 column 4"},
      {levels, R"({"mic":1} x)", true, "trailing characters at line 1 column 11"},
      {levels, "{\"mic\":1}\n\n  }", true, "trailing characters at line 3 column 3"},
      {levels, R"({"mic":01})", true, "mic: invalid number at line 1 column 9"},
      {levels, R"({"mic":1.})", true, "mic: invalid number at line 1 column 10"},
      {levels, R"({"mic":-})", true, "mic: invalid number at line 1 column 9"},
      {levels, R"({"mic":1e400})", true, "mic: number out of range at line 1 column 12"},
      {unload, R"({"id":"\x"})", true, "id: invalid escape at line 1 column 9"},
      {unload, R"({"id":"\u12)", true, "id: EOF while parsing a string at line 1 column 11"},
      {unload, R"({"id":"abc)", true, "id: EOF while parsing a string at line 1 column 10"},
      {unload, R"({"id":"\ud800"})", true, "id: unexpected end of hex escape at line 1 column 14"},
      {unload, R"({"id":"\udc00"})", true, "id: lone leading surrogate in hex escape at line 1 column 13"},
      {unload, R"({"id":"\ud800\u0041"})", true, "id: lone leading surrogate in hex escape at line 1 column 19"},
      {unload, "{\"id\":\"a\x01b\"}", true,
       "id: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {unload, "{\"id\":\"\xff\"}", true, "id: invalid unicode code point at line 1 column 9"},
      {unload, "{\"id\":\"\xc3\xa9\xed\xa0\x80\"}", true, "id: invalid unicode code point at line 1 column 13"},
      {unload, "{\"\xff\":1}", true, "invalid unicode code point at line 1 column 4"},
      // Lines count line feeds only; columns count bytes.
      {levels, "{\n  \"mic\": \"x\"\n}", false, R"(mic: invalid type: string "x", expected f32 at line 2 column 12)"},
      {levels, "{\r\n\t\"mic\":\ttrue\r\n}", false,
       "mic: invalid type: boolean `true`, expected f32 at line 2 column 12"},
      {levels, "{\"mic\":\"\xe2\x82\xac\"}", false,
       "mic: invalid type: string \"\xe2\x82\xac\", expected f32 at line 1 column 12"},
  };
  expect_rejected(cases);
}

TEST(DecodeBody, FailuresInsideSkippedAndFreeValuesNameTheirPath) {
  const Rejected cases[] = {
      {levels, R"({"mode":[1,2,]})", true, "mode: expected value at line 1 column 14"},
      {levels, R"({"mode":"\uZZZZ"})", true, "mode: invalid escape at line 1 column 12"},
      {levels, R"({"mode":tru})", true, "mode: expected ident at line 1 column 12"},
      {levels, R"({"mode":1.})", true, "mode: invalid number at line 1 column 11"},
      {levels, R"({"mode":1.5e})", true, "mode: invalid number at line 1 column 13"},
      // A skipped string stops before its control character, a read one after it.
      {levels, "{\"mode\":\"a\x01b\"}", true,
       "mode: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
      {levels, R"({"":[1,tru]})", true, ": expected ident at line 1 column 11"},
      {effect, R"({"preset":{"chain":[1,2,tru]}})", true, "preset.chain[2]: expected ident at line 1 column 28"},
      {effect, R"({"preset":{"a":{"b":[1,{"c":x}]}}})", true, "preset.a.b[1].c: expected value at line 1 column 29"},
      {effect, R"({"preset":{"a":1,}})", true, "preset.?: trailing comma at line 1 column 18"},
      {effect, R"({"preset":[1,2,]})", true, "preset: trailing comma at line 1 column 16"},
      {effect, R"({"preset":{"a":1e400}})", true, "preset.a: number out of range at line 1 column 20"},
      {effect, R"({"preset":"\ud800"})", true, "preset: unexpected end of hex escape at line 1 column 18"},
      {levels, R"({"gate":[1,tru]})", true, "gate[1]: expected ident at line 1 column 15"},
      {product, R"({"latency_override":{"current_ms":1,}})", true,
       "latency_override.?: trailing comma at line 1 column 37"},
  };
  expect_rejected(cases);
}

std::string repeated(std::string_view part, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += part;
  return out;
}

TEST(DecodeBody, NestingStopsAt127LevelsWithoutExhaustingTheStack) {
  // The record is one level, so its members may nest 126 deep.
  const auto nested_preset = [](std::size_t depth) {
    return R"({"preset":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(decode_body<EffectRequest>(nested_preset(126)).has_value());
  const Rejected cases[] = {
      {effect, nested_preset(127), true,
       "preset" + repeated("[0]", 126) + ": recursion limit exceeded at line 1 column 137"},
      {effect, R"({"preset":)" + repeated(R"({"a":)", 127) + "1" + std::string(127, '}') + "}", true,
       "preset" + repeated(".a", 126) + ": recursion limit exceeded at line 1 column 641"},
      {levels, R"({"gate":)" + std::string(127, '[') + std::string(127, ']') + "}", true,
       "gate" + repeated("[0]", 126) + ": recursion limit exceeded at line 1 column 135"},
  };
  expect_rejected(cases);

  const std::string flood(2 * 1024 * 1024, '[');
  const auto effect_flood = decode_body<EffectRequest>(flood);
  ASSERT_FALSE(effect_flood.has_value());
  EXPECT_TRUE(effect_flood.error().syntax);
  EXPECT_EQ(effect_flood.error().message, repeated("[0]", 127) + ": recursion limit exceeded at line 1 column 128");

  const auto levels_flood = decode_body<LevelsRequest>(flood);
  ASSERT_FALSE(levels_flood.has_value());
  EXPECT_FALSE(levels_flood.error().syntax);
  EXPECT_EQ(levels_flood.error().message, "[0]: invalid type: sequence, expected f32 at line 1 column 1");

  const auto skipped_flood = decode_body<LevelsRequest>(R"({"x":)" + flood);
  ASSERT_FALSE(skipped_flood.has_value());
  EXPECT_EQ(skipped_flood.error().message, "x: EOF while parsing a list at line 1 column 2097157");
}

// A record outside the request set, for the kinds the requests do not use.
struct Sized {
  std::size_t count = 0;
  std::optional<std::size_t> limit;
};

constexpr auto sized_shape =
    strict_json::shape<Sized>("Sized", strict_json::required<&Sized::count, strict_json::Usize>("count"),
                              strict_json::optional<&Sized::limit, strict_json::Usize>("limit"));

TEST(StrictReader, UsizeMembers) {
  const auto read = strict_json::read(std::string_view(R"({"limit":null,"count":5})"), sized_shape);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->count, 5u);
  EXPECT_FALSE(read->limit.has_value());

  struct Case {
    std::string_view body;
    std::string_view message;
  } cases[] = {
      {R"({"count":-3})", "count: invalid value: integer `-3`, expected usize at line 1 column 11"},
      {R"({"count":3.0})", "count: invalid type: floating point `3.0`, expected usize at line 1 column 12"},
      {R"({"count":"5"})", R"(count: invalid type: string "5", expected usize at line 1 column 12)"},
      {R"({"limit":1})", "missing field `count` at line 1 column 11"},
      {"[5]", "invalid length 1, expected struct Sized with 2 elements at line 1 column 3"},
  };
  for (const auto& c : cases) {
    const auto failed = strict_json::read(c.body, sized_shape);
    ASSERT_FALSE(failed.has_value()) << c.body;
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_FALSE(failed.error().syntax);
  }
}

}  // namespace
}  // namespace quavora::engine
