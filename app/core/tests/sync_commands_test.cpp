#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/app_log.hpp"
#include "core/backend_events.hpp"
#include "core/core_commands.hpp"
#include "core/desktop_auth_state.hpp"
#include "core/dispatcher.hpp"
#include "core/measurement.hpp"
#include "core/testing/fake_app.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using testing::page_call;

class SyncCommands : public ::testing::Test {
 protected:
  SyncCommands()
      : root(fs::temp_directory_path() / ("quavora-sync-" + std::to_string(::getpid()))),
        app(AppPaths::under(root)),
        dispatcher(app, [this] {
          CommandTable table;
          plug_core_commands(table, {.microphone_permission_status = [this] { return permission; }});
          return table;
        }()) {}
  ~SyncCommands() override { fs::remove_all(root); }

  Outcome call(const std::string& command, const std::string& arguments = "{}") {
    auto [request, answer] = page_call(command, arguments);
    EXPECT_TRUE(dispatcher.invoke(request));
    return answer->wait();
  }
  static Json value(const Outcome& outcome) { return std::get<Json>(outcome.value()); }
  static Outcome failed(std::string text) { return std::unexpected(std::move(text)); }

  fs::path root;
  int permission = 3;
  testing::FakeApp app;
  Dispatcher dispatcher;
};

std::string wav_bytes_json(std::size_t size) {
  std::string bytes(size, '\0');
  bytes.replace(0, 4, "RIFF");
  if (size >= 12) bytes.replace(8, 4, "WAVE");
  std::string json = "{\"bytes\":[";
  for (std::size_t i = 0; i < size; ++i) {
    if (i) json += ',';
    json += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return json + "]}";
}

TEST_F(SyncCommands, OpenExternalUrlAllowsWebAndSettingsSchemesOnly) {
  struct Case {
    const char* url;
    std::optional<const char*> opened;  // none: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"https://example.com/a b?q=1#top", "https://example.com/a%20b?q=1#top", ""},
      {"HTTP://Example.COM:80", "http://example.com/", ""},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", ""},
      {"mailto:someone@example.com", std::nullopt, "Opening the mailto URL scheme is not allowed."},
      {"file:///etc/passwd", std::nullopt, "Opening the file URL scheme is not allowed."},
      {"javascript:alert(1)", std::nullopt, "Opening the javascript URL scheme is not allowed."},
      {"not a url", std::nullopt, "relative URL without a base"},
      {"https://", std::nullopt, "empty host"},
      {"https://example.com:99999/", std::nullopt, "invalid port number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto before = app.fake_opener().opened().size();
    const auto outcome = call("open_external_url", nlohmann::json{{"url", c.url}}.dump());
    if (c.opened) {
      EXPECT_EQ(value(outcome), nullptr);
      ASSERT_EQ(app.fake_opener().opened().size(), before + 1);
      EXPECT_EQ(app.fake_opener().opened().back(), *c.opened);
    } else {
      EXPECT_EQ(outcome, failed(c.error));
      EXPECT_EQ(app.fake_opener().opened().size(), before);
    }
  }
  app.fake_opener().fail_with("xdg-open could not open it (exit status 4).");
  EXPECT_EQ(call("open_external_url", R"({"url":"x-apple.systempreferences:x"})"),
            failed("xdg-open could not open it (exit status 4)."));
}

TEST_F(SyncCommands, VoicePreviewIsCheckedStagedOnceAndRemovedOnlyFromItsFolder) {
  const fs::path dir = *preview_cache_dir(app.paths());
  for (const std::size_t size : {11u, 4u * 1024 * 1024 + 1}) {
    EXPECT_EQ(call("stage_custom_voice_preview", wav_bytes_json(size)), failed("The voice preview is invalid."));
  }
  EXPECT_EQ(call("stage_custom_voice_preview", R"({"bytes":[82,73,70,70,0,0,0,0,87,65,86,69,0]})").has_value(), true);
  EXPECT_EQ(call("stage_custom_voice_preview", R"({"bytes":[82,73,70,88,0,0,0,0,87,65,86,69]})"),
            failed("The voice preview is invalid."));

  const fs::path first = value(call("stage_custom_voice_preview", wav_bytes_json(12))).get<std::string>();
  const fs::path second = value(call("stage_custom_voice_preview", wav_bytes_json(4 * 1024 * 1024))).get<std::string>();
  EXPECT_EQ(first.parent_path(), dir);
  EXPECT_EQ(second.extension(), ".wav");
  EXPECT_EQ(first.stem().string().size(), 36u);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(fs::file_size(second), 4u * 1024 * 1024);
  for (const auto& [path, mode] : {std::pair{dir, 0700u}, {second, 0600u}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }

  EXPECT_EQ(value(call("remove_custom_voice_preview", nlohmann::json{{"path", first}}.dump())), nullptr);
  for (const fs::path& bad : {root / "elsewhere.wav", dir / "voice.mp3", fs::path("voice.wav")}) {
    EXPECT_EQ(call("remove_custom_voice_preview", nlohmann::json{{"path", bad}}.dump()),
              failed("The voice preview path is invalid."));
  }
  EXPECT_EQ(value(call("remove_custom_voice_preview", nlohmann::json{{"path", (dir / "." / second.filename())}}.dump())),
            nullptr);
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(SyncCommands, VoicePreviewRefusesAPlantedFolder) {
  const fs::path dir = *preview_cache_dir(app.paths());
  fs::create_directories(dir.parent_path());
  fs::create_directories(root / "planted");
  fs::create_directory_symlink(root / "planted", dir);
  const auto outcome = call("stage_custom_voice_preview", wav_bytes_json(12));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("Could not prepare the preview cache: ")) << outcome.error();
  EXPECT_TRUE(fs::is_empty(root / "planted"));
}

TEST_F(SyncCommands, ApiRequestFileIsTakenOnce) {
  {
    auto pending = lock_pending_api_requests();
    auto [sender, receiver] = make_channel<nlohmann::json>(1);
    pending.table.emplace("req-1", PendingApiRequest{std::move(sender), {{"audio", {1, 2, 3}}}});
  }
  const std::string args = R"({"requestId":"req-1","kind":"audio"})";
  EXPECT_EQ(std::get<Bytes>(call("native_api_request_file", args).value()), (Bytes{1, 2, 3}));
  EXPECT_EQ(call("native_api_request_file", args), failed("The file is no longer available."));
  EXPECT_EQ(call("native_api_request_file", R"({"requestId":"other","kind":"audio"})"),
            failed("The file is no longer available."));
  lock_pending_api_requests().table.erase("req-1");
}

TEST_F(SyncCommands, LogsExportAfterTheFirstLine) {
  const fs::path target = root / "export.log";
  EXPECT_EQ(value(call("native_export_logs", nlohmann::json{{"filePath", target}}.dump())), false);
  const LogEntry entry{.timestamp = 1.0, .level = "info", .source = "bridge", .message = "hello"};
  ASSERT_TRUE(append_log_entries(app, std::span(&entry, 1)));
  EXPECT_EQ(value(call("native_export_logs", nlohmann::json{{"filePath", target}}.dump())), true);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[1] INFO (bridge) hello\n");
  EXPECT_EQ(value(call("native_export_logs", nlohmann::json{{"filePath", root / "missing" / "x.log"}}.dump())), false);
}

TEST_F(SyncCommands, SmallBodies) {
  EXPECT_EQ(value(call("reset_native_preferences")), nullptr);  // nothing to remove
  fs::create_directories(*app.paths().config_dir);
  std::ofstream(*app.paths().config_dir / ".window-state.json") << "{}";
  EXPECT_EQ(value(call("reset_native_preferences")), nullptr);
  EXPECT_FALSE(fs::exists(*app.paths().config_dir / ".window-state.json"));

  EXPECT_EQ(value(call("native_desktop_auth_cancel")), false);
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  app.states().auth->pending_cancel = flag;
  EXPECT_EQ(value(call("native_desktop_auth_cancel")), true);
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(value(call("native_desktop_auth_cancel")), false);

  for (const auto& [status, name] : {std::pair{0, "not-determined"}, {2, "denied"}, {3, "granted"}, {-1, "unknown"}}) {
    permission = status;
    EXPECT_EQ(value(call("get_microphone_access_status")), (Json{{"status", name}}));
  }
  EXPECT_EQ(call("read_microphone_meter", R"({"id":"m"})"), failed("Native microphone meter is Windows-only."));
  EXPECT_EQ(call("read_microphone_recording", R"({"id":"r"})"), failed("Native recording is Windows-only."));
  EXPECT_EQ(call("start_microphone_recording", "{}"), failed("Native recording is Windows-only."));
  EXPECT_EQ(value(call("stop_microphone_meter", R"({"id":"m"})")), nullptr);
  EXPECT_EQ(value(call("set_update_ready", R"({"ready":true})")), nullptr);
  EXPECT_EQ(call("native_get_app_settings"), failed("Command not available yet: native_get_app_settings"));

  EXPECT_EQ(value(call("quit_after_update")), nullptr);
  EXPECT_EQ(app.exit_requested(), 0);

  const auto main = app.add_window("main");
  EXPECT_EQ(value(call("focus_main_window")), nullptr);
  EXPECT_TRUE(main->calls().empty());  // only posted
  EXPECT_EQ(app.drain_main(), 1u);
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST_F(SyncCommands, MeasurementRelay) {
  EXPECT_EQ(call("desktop_measurement_send", R"({"message":{"type":"user","id":null}})"),
            failed("Measurement unavailable"));
  const auto window = app.add_window("measurement");
  EXPECT_EQ(value(call("desktop_measurement_send", R"({"message":[{"type":"user","id":"u"},{"type":"event"}]})")),
            nullptr);
  ASSERT_EQ(window->scripts().size(), 1u);
  EXPECT_EQ(window->scripts()[0],
            R"(for (const m of [].concat([{"id":"u","type":"user"},{"type":"event"}])) window.__receiveMeasurement?.(m);)");

  // A JSON string of exactly the limit is pushed; one byte more is not.
  const auto message_of = [](std::size_t json_bytes) {
    return nlohmann::json{{"message", std::string(json_bytes - 2, 'x')}}.dump();
  };
  EXPECT_EQ(value(call("desktop_measurement_send", message_of(kMaxMeasurementMessageBytes))), nullptr);
  EXPECT_EQ(call("desktop_measurement_send", message_of(kMaxMeasurementMessageBytes + 1)),
            failed("Measurement queue too large"));
  EXPECT_EQ(window->scripts().size(), 2u);
  window->fail_scripts("The page is gone");
  EXPECT_EQ(call("desktop_measurement_send", R"({"message":1})"), failed("The page is gone"));

  auto [reply, answer] = page_call("desktop_measurement_reply", R"({"message":{"type":"config","plan":"monthly"}})",
                                   "measurement", "measurement://localhost/");
  ASSERT_TRUE(dispatcher.invoke(reply));
  EXPECT_EQ(value(answer->wait()), nullptr);
  ASSERT_FALSE(app.emitted().empty());
  EXPECT_EQ(app.emitted().back().event, "desktop-measurement");
  EXPECT_EQ(app.emitted().back().payload.dump(), R"({"type":"config","plan":"monthly"})");

  const std::string context = R"({"context":{"status":"S","reason":"R","vendor":"V","vramBucket":"8","overridden":)";
  EXPECT_EQ(value(call("set_hardware_context", context + "false}}")), nullptr);
  EXPECT_EQ(value(call("set_hardware_context", context + "true}}")), nullptr);
  EXPECT_TRUE(lock_measurement_state().state.hardware_context->overridden);
}

}  // namespace
}  // namespace quavora::app
