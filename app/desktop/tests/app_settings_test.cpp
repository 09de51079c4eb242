#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "core/paths.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/settings_store.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;

class AppSettingsTest : public ::testing::Test {
 protected:
  ~AppSettingsTest() override { fs::remove_all(root); }

  std::string stored() { return read_store_value(paths, kAppSettingsKey).value().value_or("<none>"); }
  void store(const std::string& text) { ASSERT_TRUE(write_store_value(paths, kAppSettingsKey, text)); }

  fs::path root = fs::temp_directory_path() / ("quavora-settings-" + std::to_string(::getpid()));
  AppPaths paths = AppPaths::under(root);
};

TEST_F(AppSettingsTest, FirstLoadStoresTheDefaultsWithAFreshKey) {
  const auto loaded = load_app_settings(paths);
  ASSERT_TRUE(loaded) << loaded.error();
  const std::string& key = loaded->api_key;
  ASSERT_EQ(key.size(), 36u);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_TRUE(hyphen ? key[i] == '-' : std::isxdigit(key[i]) && !std::isupper(key[i])) << key;
  }
  EXPECT_EQ(key[14], '4') << key;
  EXPECT_EQ(stored(),
            "{\"launchAtLogin\":false,\"showMenuBarItem\":true,\"autoStartVoiceChanger\":false,\"soundEffects\":true,"
            "\"globalShortcutEnabled\":false,\"globalShortcutKey\":\"CommandOrControl+Shift+V\","
            "\"onboardingCompleted\":false,\"autoPitchEnabled\":true,\"apiEnabled\":true,\"apiPort\":19470,"
            "\"apiKey\":\"" + loaded->api_key + "\",\"settingsVersion\":2}");
  EXPECT_EQ(load_app_settings(paths)->api_key, loaded->api_key);
}

TEST_F(AppSettingsTest, StoredDocumentsReadTolerantlyAndMigrate) {
  struct Case {
    std::string text;
    bool rewritten;
    bool api_enabled;
    std::uint16_t port;
    std::optional<std::string> key;  // none: a drawn key
    std::string shortcut = "CommandOrControl+Shift+V";
  };
  const auto doc = [](std::string members) {
    return "{\"apiKey\":\"k1\",\"apiEnabled\":false,\"settingsVersion\":2" + members + "}";
  };
  const Case cases[] = {
      {doc(""), false, false, 19470, "k1"},
      {doc(",\"extra\":[1], \"soundEffects\":\"yes\"") + " ", false, false, 19470, "k1"},
      {R"({"apiKey":"k1","apiEnabled":false,"settingsVersion":1})", true, true, 19470, "k1"},
      {R"({"apiKey":"k1","apiEnabled":false})", true, true, 19470, "k1"},
      {R"({"apiKey":"k1","apiEnabled":false,"settingsVersion":2.0})", true, true, 19470, "k1"},
      {doc(",\"apiPort\":1"), false, false, 1, "k1"},
      {doc(",\"apiPort\":65535"), false, false, 65535, "k1"},
      {doc(",\"apiPort\":0"), false, false, 19470, "k1"},
      {doc(",\"apiPort\":70000"), false, false, 19470, "k1"},
      {doc(",\"apiPort\":8080.5"), false, false, 19470, "k1"},
      {doc(",\"apiPort\":-1"), false, false, 19470, "k1"},
      {doc(",\"apiPort\":\"8080\""), false, false, 19470, "k1"},
      {doc(",\"globalShortcutKey\":\"\""), false, false, 19470, "k1"},
      {doc(",\"globalShortcutKey\":\"Alt+K\""), false, false, 19470, "k1", "Alt+K"},
      // No usable key: the drawn one is stored at once.
      {R"({"apiKey":"","apiEnabled":false,"settingsVersion":2})", true, false, 19470, std::nullopt},
      {R"({"apiKey":7,"settingsVersion":2})", true, true, 19470, std::nullopt},
      {"{not json", true, true, 19470, std::nullopt},
      {"[\"apiKey\"]", true, true, 19470, std::nullopt},
      {R"({"apiKey":"k1","apiKey":"k2","settingsVersion":2})", true, true, 19470, std::nullopt},  // repeated name
  };
  for (const auto& c : cases) {
    store(c.text);
    const auto loaded = load_app_settings(paths);
    ASSERT_TRUE(loaded) << c.text << ": " << loaded.error();
    EXPECT_EQ(loaded->api_enabled, c.api_enabled) << c.text;
    EXPECT_EQ(loaded->api_port, c.port) << c.text;
    EXPECT_EQ(loaded->global_shortcut_key, c.shortcut) << c.text;
    EXPECT_EQ(loaded->settings_version, 2u);
    if (c.key) {
      EXPECT_EQ(loaded->api_key, *c.key) << c.text;
    }
    EXPECT_EQ(stored(), c.rewritten ? serialize_app_settings(*loaded) : c.text) << c.text;
    EXPECT_EQ(load_app_settings(paths)->api_key, loaded->api_key) << c.text;
  }
}

TEST_F(AppSettingsTest, SettingsVersionIsANonNegativeInteger) {
  struct Case {
    const char* text;
    std::uint64_t version;
  };
  const Case cases[] = {{R"({"settingsVersion":2})", 2}, {R"({"settingsVersion":7})", 7},
                        {R"({"settingsVersion":-2})", 0}, {R"({"settingsVersion":2.5})", 0},
                        {R"({"settingsVersion":"2"})", 0}, {"[2]", 0}};
  for (const auto& c : cases) EXPECT_EQ(stored_settings_version(nlohmann::json::parse(c.text)), c.version) << c.text;
}

TEST_F(AppSettingsTest, UnreadableStoredValueIsAnErrorNotTheDefaults) {
  fs::create_directories(*store_key_path(paths, kAppSettingsKey));
  EXPECT_FALSE(load_app_settings(paths));
  EXPECT_FALSE(apply_app_settings(paths, {}));
}

TEST_F(AppSettingsTest, PatchesChangeGivenMembersAndAlwaysRewrite) {
  store(R"({"apiKey":"k1","apiPort":4000,"settingsVersion":2,"extra":true})");
  const auto unchanged = apply_app_settings(paths, {});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(stored(), serialize_app_settings(*unchanged));

  const auto patched = apply_app_settings(paths, {.launch_at_login = true,
                                                  .sound_effects = false,
                                                  .global_shortcut_key = "",
                                                  .api_enabled = false,
                                                  .api_port = 0,
                                                  .api_key = ""});
  ASSERT_TRUE(patched);
  AppSettings expected = *unchanged;
  expected.launch_at_login = true;
  expected.sound_effects = false;
  expected.api_enabled = false;
  EXPECT_EQ(*patched, expected);

  const auto replaced = apply_app_settings(
      paths, {.global_shortcut_key = "Alt+Shift+Q", .api_port = 8080, .api_key = "new key"});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->global_shortcut_key, "Alt+Shift+Q");
  EXPECT_EQ(replaced->api_port, 8080);
  EXPECT_EQ(replaced->api_key, "new key");
  EXPECT_EQ(*load_app_settings(paths), *replaced);
}

}  // namespace
}  // namespace quavora::app
