#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "core/app_log.hpp"
#include "core/dispatcher.hpp"
#include "core/native_api_state.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/protected_values.hpp"
#include "desktop/settings_store.hpp"
#include "desktop/store_commands.hpp"
#include "quavora/platform/secret_store_fake.hpp"
#include "sealed_values.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using testing::page_call;

class StoreCommands : public ::testing::Test {
 protected:
  StoreCommands()
      : app(AppPaths::under(root)), dispatcher(app, [] {
          CommandTable table;
          plug_desktop_commands(table);
          return table;
        }()) {
    app.states().api->publish_event = [this](std::string_view name, const nlohmann::json& value) {
      std::lock_guard lock(mutex);
      published.push_back(std::string(name) + " " + value.dump());
    };
    use_secret_store(secrets);
  }
  ~StoreCommands() override {
    use_secret_store(nullptr);
    fs::remove_all(root);
  }

  Outcome call(const std::string& command, const std::string& arguments = "{}") {
    auto [request, answer] = page_call(command, arguments);
    EXPECT_TRUE(dispatcher.invoke(request));
    return answer->wait();
  }
  Json save(const std::string& key, const std::string& value) {
    const auto outcome = call("native_save_store", Json{{"key", key}, {"value", value}}.dump());
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? std::get<Json>(*outcome) : Json("failed");
  }
  std::vector<std::string> take_published() {
    std::lock_guard lock(mutex);
    return std::exchange(published, {});
  }
  fs::path store() const { return *store_dir(app.paths()); }

  fs::path root = fs::temp_directory_path() / ("quavora-store-commands-" + std::to_string(::getpid()));
  std::shared_ptr<platform::FakeSecretStore> secrets = std::make_shared<platform::FakeSecretStore>();
  testing::FakeApp app;
  Dispatcher dispatcher;
  std::mutex mutex;
  std::vector<std::string> published;
};

TEST_F(StoreCommands, SnapshotHoldsPlainValuesOnly) {
  EXPECT_EQ(std::get<Json>(call("native_store_snapshot").value()), Json::object());

  save("voice.config", "{\"qualityMode\":\"adaptive\"}");
  save("empty", "");
  save("secret", testing::seal(testing::test_key(3), "hidden"));
  fs::create_directories(store() / "folder.json");
  std::ofstream(store() / ".tmpAb12Cd") << "interrupted write";
  std::ofstream(store() / "notes.txt") << "other extension";
  std::ofstream(store() / "notes.JSON") << "extension compared exactly";
  std::ofstream(store() / "latin1.json", std::ios::binary) << "caf\xE9";
  std::ofstream(store() / ".json") << "no name before the extension";

  EXPECT_EQ(std::get<Json>(call("native_store_snapshot").value()),
            (Json{{"empty", ""}, {"voice_config", "{\"qualityMode\":\"adaptive\"}"}}));
  EXPECT_EQ(secrets->finds(), 0) << "protected values are skipped unread";
}

TEST_F(StoreCommands, SavingTheSelectedVoicePublishesChangesOnly) {
  EXPECT_EQ(save(std::string(kSelectedVoiceKey), "voice-1"), Json(nullptr));
  save(std::string(kSelectedVoiceKey), "voice-1");
  save(std::string(kSelectedVoiceKey), "voice-2");
  save(std::string(kSelectedVoiceKey), "");
  save("quavora-selected-voice-id-v2", "voice-3");
  EXPECT_EQ(take_published(),
            (std::vector<std::string>{R"(voice {"voiceId":"voice-1"})", R"(voice {"voiceId":"voice-2"})",
                                      R"(voice {"voiceId":null})"}));
  EXPECT_EQ(read_store_value(app.paths(), kSelectedVoiceKey).value(), "");

  fs::remove(*store_key_path(app.paths(), kSelectedVoiceKey));
  save(std::string(kSelectedVoiceKey), "");
  EXPECT_EQ(take_published(), std::vector<std::string>{R"(voice {"voiceId":null})"});
}

TEST_F(StoreCommands, SavingTheVoiceConfigurationPublishesQualityThenMonitoring) {
  struct Case {
    std::optional<std::string> previous;  // none: nothing stored
    std::string saved;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {std::nullopt,
       R"({"qualityMode":"adaptive","monitorEnabled":false})",
       {R"(quality {"mode":"adaptive"})", R"(monitoring {"enabled":false})"}},
      {R"({"qualityMode":"adaptive","monitorEnabled":false})",
       R"({"monitorEnabled":false,"qualityMode":"adaptive"})",
       {}},
      {R"({"qualityMode":"adaptive","monitorEnabled":false})",
       R"({"qualityMode":"adaptive","monitorEnabled":true})",
       {R"(monitoring {"enabled":true})"}},
      {R"({"qualityMode":"adaptive","monitorEnabled":true})",
       R"({"qualityMode":"low-latency","monitorEnabled":true})",
       {R"(quality {"mode":"low-latency"})"}},
      {R"({"qualityMode":"adaptive","monitorEnabled":true})",
       R"({"qualityMode":"high-quality","monitorEnabled":false})",
       {R"(quality {"mode":"high-quality"})", R"(monitoring {"enabled":false})"}},
      {R"({"qualityMode":"adaptive"})", R"({"qualityMode":null})", {}},
      {R"({"qualityMode":"adaptive","monitorEnabled":true})", "not json", {R"(monitoring {"enabled":false})"}},
      {R"({"monitorEnabled":true})", R"({"monitorEnabled":"yes"})", {R"(monitoring {"enabled":false})"}},
      {R"({"monitorEnabled":1})", R"({"monitorEnabled":1.0})", {R"(monitoring {"enabled":false})"}},
      {R"({"monitorEnabled":true})", R"([{"monitorEnabled":true}])", {R"(monitoring {"enabled":false})"}},
      // A previous value that cannot be read counts as none.
      {"enc1:",
       R"({"qualityMode":"adaptive","monitorEnabled":false})",
       {R"(quality {"mode":"adaptive"})", R"(monitoring {"enabled":false})"}},
      {"enc1:", R"({"qualityMode":7})", {}},
  };
  const std::string key(kVoiceConfigKey);
  for (const auto& c : cases) {
    fs::remove(*store_key_path(app.paths(), key));
    if (c.previous) {
      ASSERT_TRUE(write_store_value(app.paths(), key, *c.previous));
    }
    save(key, c.saved);
    EXPECT_EQ(take_published(), c.events) << c.previous.value_or("(none)") << " -> " << c.saved;
  }
}

TEST_F(StoreCommands, FailedSaveAnswersTheErrorAndPublishesNothing) {
  fs::create_directories(*store_key_path(app.paths(), kSelectedVoiceKey) / "inside");
  const auto saved = call("native_save_store", R"({"key":"quavora-selected-voice-id-v1","value":"v"})");
  EXPECT_EQ(saved, Outcome(std::unexpected("Could not write " + store_key_path(app.paths(), kSelectedVoiceKey)->string() +
                                            ": Is a directory (os error 21)")));
  EXPECT_EQ(call("native_save_store", R"({"key":"","value":"v"})"),
            Outcome(std::unexpected(std::string(kInvalidStoreKey))));
  EXPECT_TRUE(take_published().empty());
}

TEST_F(StoreCommands, SettingsAndLogCommands) {
  const auto got = call("native_get_app_settings");
  ASSERT_TRUE(got) << got.error();
  const Json settings = std::get<Json>(*got);
  EXPECT_EQ(settings.begin().key(), "launchAtLogin");
  EXPECT_EQ(settings["settingsVersion"], 2);

  const auto set = call("native_set_app_settings", R"({"partial":{"apiPort":8080,"apiKey":"","launchAtLogin":true}})");
  ASSERT_TRUE(set) << set.error();
  Json expected = settings;
  expected["apiPort"] = 8080;
  expected["launchAtLogin"] = true;
  EXPECT_EQ(std::get<Json>(*set), expected);
  EXPECT_EQ(read_store_value(app.paths(), "appSettings").value(), expected.dump());

  const auto logged =
      call("native_append_logs", R"({"entries":[{"timestamp":1,"level":"info","source":"bridge","message":"m"}]})");
  EXPECT_EQ(logged, Outcome(Answer(Json(nullptr))));
  std::ifstream log(*log_file_path(app.paths()));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "[1] INFO (bridge) m\n");
}

// Settings that cannot be stored keep the local API from starting: the command names the path,
// and the pages and the log learn it. A store folder that is a link to nowhere stands in for a
// read-only folder (the tests may run as root, which the mode bits do not stop): nothing is
// stored, every write fails.
TEST_F(StoreCommands, SettingsThatCannotBeStoredTellWhyTheLocalApiDoesNotStart) {
  fs::create_directories(store().parent_path());
  fs::create_directory_symlink(root / "nowhere" / "store", store());
  const auto got = call("native_get_app_settings");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Could not write " + store().string() + ": ")) << got.error();
  const auto statuses = [&] {
    std::vector<Json> found;
    for (const auto& event : app.emitted()) {
      if (event.payload.value("event", "") == "localApiStatus") found.push_back(Json(event.payload["payload"]));
    }
    return found;
  };
  EXPECT_EQ(statuses(), (std::vector<Json>{{{"running", false}, {"error", got.error()}}}));
  std::ifstream log(*log_file_path(app.paths()));
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(log), {}).find("ERROR (quavora) The local API did not start: " +
                                                                      got.error()),
            std::string::npos);

  // With a server running, a failed settings write stops nothing: nothing to report.
  app.states().api->server = LocalApiServer{
      .api_key = "k", .accept_thread = {}, .port = 1, .listening = std::make_shared<std::atomic<bool>>(true)};
  EXPECT_FALSE(call("native_set_app_settings", R"({"partial":{"launchAtLogin":true}})"));
  EXPECT_EQ(statuses().size(), 1u);
  app.states().api->server.reset();
}

// What the pages would start from the defaults is set aside first and told; the settings stay for
// their own load, which recovers what it can.
TEST_F(StoreCommands, TheSnapshotSetsAsideWhatDoesNotRead) {
  const std::map<std::string, std::string> stored = {{"quavora-voice-config-v1", "{\"qualityMode\""},
                                                     {"quavora-app-store", "{\"state\":1}"},
                                                     {"quavora-locale-v1", "fr\xff"},
                                                     {"quavora-selected-voice-id-v1", "not json"},
                                                     {"appSettings", "{broken"}};
  for (const auto& [key, text] : stored) ASSERT_TRUE(write_store_value(app.paths(), key, text));
  EXPECT_EQ(std::get<Json>(call("native_store_snapshot").value()),
            (Json{{"appSettings", "{broken"}, {"quavora-app-store", "{\"state\":1}"},
                  {"quavora-selected-voice-id-v1", "not json"}}));
  std::map<std::string, std::string> told;
  for (const auto& event : app.emitted()) {
    if (event.payload.value("event", "") != "storeRecovered") continue;
    const auto& payload = event.payload["payload"];
    EXPECT_EQ(payload["reset"], Json::array());
    std::ifstream kept(payload["keptAs"].get<std::string>(), std::ios::binary);
    told[payload["key"]] = std::string(std::istreambuf_iterator<char>(kept), {});
  }
  EXPECT_EQ(told, (std::map<std::string, std::string>{{"quavora-locale-v1", "fr\xff"},
                                                      {"quavora-voice-config-v1", "{\"qualityMode\""}}));
  EXPECT_FALSE(fs::exists(*store_key_path(app.paths(), "quavora-voice-config-v1")));
  EXPECT_TRUE(fs::exists(*store_key_path(app.paths(), "appSettings")));
}

TEST_F(StoreCommands, ResetRemovesThePreferenceKeysOnly) {
  int permission_resets = 0;
  const auto reset = [&] { ++permission_resets; };
  EXPECT_EQ(reset_app_preferences(app.paths(), reset).value(), (nlohmann::ordered_json{{"ok", true}}));

  for (const char* key : {"windowState", "quavora-voice-config-v1", "quavora-audio-devices-v1",
                          "quavora-selected-voice-id-v1", "quavora-locale-v1", "last-successful-reference",
                          "appSettings", "quavora-app-store"}) {
    ASSERT_TRUE(write_store_value(app.paths(), key, "{}"));
  }
  EXPECT_EQ(reset_app_preferences(app.paths(), reset).value(), (nlohmann::ordered_json{{"ok", true}}));
  EXPECT_EQ(std::get<Json>(call("native_store_snapshot").value()),
            (Json{{"appSettings", "{}"}, {"quavora-app-store", "{}"}}));
  EXPECT_EQ(permission_resets, 2);
}

}  // namespace
}  // namespace quavora::app
