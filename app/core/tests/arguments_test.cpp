#include <gtest/gtest.h>

#include "core/command_table.hpp"

namespace quavora::app {
namespace {

// The rejection text of a call's arguments, or "" when they read.
std::string error_of(std::string_view command, std::string_view arguments) {
  const CommandTable table;
  const CommandRow* row = table.find(command);
  EXPECT_NE(row, nullptr) << command;
  const auto args = read_arguments(command, row->args, arguments);
  return args ? "" : args.error();
}

Args read_ok(std::string_view command, std::string_view arguments) {
  const CommandTable table;
  auto args = read_arguments(command, table.find(command)->args, arguments);
  EXPECT_TRUE(args.has_value()) << args.error();
  return args ? std::move(*args) : Args{};
}

constexpr std::string_view kLabels =
    R"("voice":"V","status":"S","pendingStatus":"P","pendingAction":"A","start":"Go","stop":"Halt","open":"O")";

TEST(CommandArguments, RefusalsNameTheArgumentTheCommandAndTheReason) {
  struct Case {
    const char* command;
    std::string arguments;
    const char* error;
  };
  const std::string labels(kLabels);
  const Case cases[] = {
      {"set_tray_visible", "{}", "invalid args `visible` for command `set_tray_visible`: missing field `visible`"},
      {"set_tray_visible", R"({"visible":"yes"})",
       "invalid args `visible` for command `set_tray_visible`: invalid type: string \"yes\", expected a boolean"},
      {"set_tray_visible", R"({"visible":true,"visible":false})",
       "invalid args `visible` for command `set_tray_visible`: duplicate field `visible`"},
      {"set_tray_visible", "[true]",
       "invalid args `visible` for command `set_tray_visible`: invalid type: sequence, expected a map"},
      // Arguments are read in the table's order: `status` before `labels`.
      {"set_tray_state", R"({"labels":{}})", "invalid args `status` for command `set_tray_state`: missing field `status`"},
      {"set_tray_state", R"({"status":"idle","labels":{)" + labels + "}}",
       "invalid args `labels` for command `set_tray_state`: missing field `quit`"},
      {"set_tray_state", R"({"status":"idle","labels":{)" + labels + R"(,"quit":"Q","quit":"Q"}})",
       "invalid args `labels` for command `set_tray_state`: duplicate field `quit`"},
      {"set_tray_state", R"({"status":"idle","labels":"x"})",
       "invalid args `labels` for command `set_tray_state`: invalid type: string \"x\", expected struct TrayLabels"},
      {"set_tray_voices", R"({"voices":[{"id":"a","name":"A"},{"id":"b"}],"voiceLabel":"Voice"})",
       "invalid args `voices` for command `set_tray_voices`: [1]: missing field `name`"},
      {"set_tray_voices", R"({"voices":{},"voiceLabel":"Voice"})",
       "invalid args `voices` for command `set_tray_voices`: invalid type: map, expected a sequence"},
      {"set_hardware_context", R"({"context":["ok","none","cpu","8gb"]})",
       "invalid args `context` for command `set_hardware_context`: invalid length 4, expected struct HardwareContext "
       "with 5 elements"},
      {"set_hardware_context", R"({"context":{"status":"ok","reason":"","vendor":"x","vramBucket":"8","overridden":1}})",
       "invalid args `context` for command `set_hardware_context`: overridden: invalid type: integer `1`, expected a "
       "boolean"},
      {"desktop_measurement_start",
       R"({"bootstrap":{"clientId":"c","sessionId":1,"appVersion":"2","platform":"p","extra":1}})",
       "invalid args `bootstrap` for command `desktop_measurement_start`: unknown field `extra`, expected one of "
       "`clientId`, `sessionId`, `appVersion`, `platform`, `development`"},
      {"desktop_measurement_reply", R"({"message":{"type":"status"}})",
       "invalid args `message` for command `desktop_measurement_reply`: unknown variant `status`, expected one of "
       "`ready`, `config`, `error`"},
      {"desktop_measurement_reply", R"({"message":{"plan":"annual"}})",
       "invalid args `message` for command `desktop_measurement_reply`: missing field `type`"},
      {"desktop_measurement_reply", R"({"message":{"type":"error","code":"remote_config","extra":1}})",
       "invalid args `message` for command `desktop_measurement_reply`: unknown field `extra`, expected `code`"},
      {"desktop_measurement_reply", R"({"message":{"type":"config"}})",
       "invalid args `message` for command `desktop_measurement_reply`: missing field `plan`"},
      {"desktop_measurement_reply", R"({"message":{"type":"config","plan":"weekly"}})",
       "invalid args `message` for command `desktop_measurement_reply`: plan: unknown variant `weekly`, expected "
       "`annual` or `monthly`"},
      {"desktop_measurement_reply", R"({"message":{"type":"ready","type":"ready"}})",
       "invalid args `message` for command `desktop_measurement_reply`: duplicate field `type`"},
      {"desktop_measurement_reply", R"({"message":"ready"})",
       "invalid args `message` for command `desktop_measurement_reply`: invalid type: string \"ready\", expected "
       "internally tagged enum Reply"},
      {"native_append_logs", R"({"entries":[{"timestamp":"now","level":"info","source":"bridge","message":"m"}]})",
       "invalid args `entries` for command `native_append_logs`: [0].timestamp: invalid type: string \"now\", "
       "expected f64"},
      {"stage_custom_voice_preview", R"({"bytes":[82,73,256]})",
       "invalid args `bytes` for command `stage_custom_voice_preview`: [2]: invalid value: integer `256`, expected u8"},
      {"native_set_app_settings", R"({"partial":{"apiPort":70000}})",
       "invalid args `partial` for command `native_set_app_settings`: apiPort: invalid value: integer `70000`, "
       "expected u16"},
      {"native_firebase_auth_fetch", R"({"payload":{"url":"u","method":"GET","headers":{"a":"1","a":"2"}}})",
       "invalid args `payload` for command `native_firebase_auth_fetch`: headers: duplicate field `a`"},
      {"native_backend_request", R"({"method":"m","payload":{"a":1,"a":2}})",
       "invalid args `payload` for command `native_backend_request`: duplicate field `a`"},
      {"start_microphone_meter", "{}",
       "invalid args `deviceName` for command `start_microphone_meter`: missing field `deviceName`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.command, c.arguments), c.error) << c.command << " " << c.arguments;
  }
}

TEST(CommandArguments, RecordsReadInBothFormsAndOptionalsMayBeAbsent) {
  const auto object = read_ok("set_hardware_context",
                              R"({"context":{"status":"ok","reason":"r","vendor":"v","vramBucket":"8gb","overridden":true}})")
                          .get<HardwareContext>("context");
  const auto array =
      read_ok("set_hardware_context", R"({"context":["ok","r","v","8gb",true]})").get<HardwareContext>("context");
  EXPECT_EQ(array.vram_bucket, object.vram_bucket);
  EXPECT_TRUE(array.overridden);

  const auto labels = read_ok("set_tray_state", R"({"status":"idle","labels":{)" + std::string(kLabels) +
                                                    R"(,"quit":"Q","extra":{"deep":[1]}}})")
                          .get<TrayLabels>("labels");
  EXPECT_EQ(labels.pending_action, "A");
  EXPECT_EQ(labels.quit, "Q");

  const auto bootstrap = read_ok("desktop_measurement_start",
                                 R"({"bootstrap":{"clientId":"c","sessionId":17,"appVersion":"2.12.2","platform":"p"}})")
                             .get<Bootstrap>("bootstrap");
  EXPECT_EQ(bootstrap.session_id, 17u);
  EXPECT_EQ(serialize_bootstrap(bootstrap),
            R"({"clientId":"c","sessionId":17,"appVersion":"2.12.2","platform":"p","development":false})");

  const auto report = read_ok("capture_frontend_error", R"({"payload":{"message":"boom","diagnostics":[1,{"b":2.5}]}})")
                          .get<FrontendErrorReport>("payload");
  EXPECT_EQ(report.message, "boom");
  EXPECT_FALSE(report.stack);
  EXPECT_EQ(report.diagnostics, nlohmann::json::parse(R"([1,{"b":2.5}])"));

  EXPECT_EQ(read_ok("native_backend_request", R"({"method":"getSystemInfo"})").get<nlohmann::json>("payload"), nullptr);
  EXPECT_FALSE(read_ok("start_microphone_recording", "{}").get<std::optional<std::string>>("deviceName"));
  EXPECT_FALSE(read_ok("set_key_shortcut", R"({"owner":"o","accelerator":null})")
                   .get<std::optional<std::string>>("accelerator"));

  const auto reply = read_ok("desktop_measurement_reply", R"({"message":{"code":"remote_config","type":"error"}})")
                         .get<Reply>("message");
  EXPECT_EQ(reply_json(reply).dump(), R"({"type":"error","code":"remote_config"})");
  EXPECT_EQ(reply_json(ReplyConfig{"monthly"}).dump(), R"({"type":"config","plan":"monthly"})");
  EXPECT_EQ(reply_json(ReplyReady{}).dump(), R"({"type":"ready"})");

  const auto headers = read_ok("native_firebase_auth_fetch",
                               R"({"payload":{"url":"u","method":"POST","headers":{"b":"2","a":"1"},"body":null}})")
                           .get<FirebaseAuthFetchRequest>("payload")
                           .headers;
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].first, "b");  // the order sent
}

}  // namespace
}  // namespace quavora::app
