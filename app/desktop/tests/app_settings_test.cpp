#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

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

// A stored text that is not a JSON object: kept beside, never overwritten, what is whole in it
// recovered, and the members that went back to their defaults told.
TEST_F(AppSettingsTest, ATextThatDoesNotReadIsKeptAndWhatIsWholeInItRecovered) {
  const std::vector<std::string> all = {"launchAtLogin",     "showMenuBarItem",     "autoStartVoiceChanger",
                                        "soundEffects",      "globalShortcutEnabled", "globalShortcutKey",
                                        "onboardingCompleted", "autoPitchEnabled",  "apiEnabled",
                                        "apiPort",           "apiKey"};
  const auto except = [&](std::initializer_list<std::string> kept) {
    std::vector<std::string> reset;
    for (const auto& name : all) {
      if (std::find(kept.begin(), kept.end(), name) == kept.end()) reset.push_back(name);
    }
    return reset;
  };
  struct Case {
    std::string text;
    std::optional<std::string> key;  // none: a drawn key
    std::uint16_t port;
    bool onboarded;
    std::vector<std::string> reset;
  };
  const Case cases[] = {
      // Cut short while written.
      {R"({"onboardingCompleted":true,"apiPort": 4000 ,"apiKey":"k1","settingsVers)", "k1", 4000, true,
       except({"onboardingCompleted", "apiPort", "apiKey"})},
      // A byte that is no UTF-8 in one value: that value alone is lost.
      {"{\"apiKey\":\"k1\",\"globalShortcutKey\":\"Alt+\xff\",\"onboardingCompleted\":true,\"settingsVersion\":2}",
       "k1", 19470, true, except({"apiKey", "onboardingCompleted"})},
      // Two keys that differ: neither is taken.
      {R"({"apiKey":"k1","apiKey":"k2","settingsVersion":2})", std::nullopt, 19470, false, all},
      {"{not json", std::nullopt, 19470, false, all},
      {R"(["apiKey"])", std::nullopt, 19470, false, all},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    store(c.text);
    std::vector<StoreRecovery> told;
    const auto loaded = load_app_settings(paths, [&](const StoreRecovery& recovery) { told.push_back(recovery); });
    ASSERT_TRUE(loaded) << c.text << ": " << loaded.error();
    if (c.key) {
      EXPECT_EQ(loaded->api_key, *c.key) << c.text;
    }
    EXPECT_EQ(loaded->api_port, c.port) << c.text;
    EXPECT_EQ(loaded->onboarding_completed, c.onboarded) << c.text;
    EXPECT_EQ(stored(), serialize_app_settings(*loaded)) << c.text;
    ASSERT_EQ(told.size(), 1u) << c.text;
    EXPECT_EQ(told[0].key, "appSettings");
    EXPECT_EQ(told[0].reset, c.reset) << c.text;
    std::ifstream kept(told[0].kept_as, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text);
    // Told once: the next load reads what was stored.
    EXPECT_EQ(load_app_settings(paths, [&](const StoreRecovery& recovery) { told.push_back(recovery); }), loaded);
    EXPECT_EQ(told.size(), 1u);
  }

  // A second bad text in the same second keeps a copy of its own.
  std::vector<fs::path> kept;
  for (const char* text : {"{first", "{second"}) {
    store(text);
    ASSERT_TRUE(load_app_settings(paths, [&](const StoreRecovery& recovery) { kept.push_back(recovery.kept_as); }));
  }
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(kept[0], kept[1]);
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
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
