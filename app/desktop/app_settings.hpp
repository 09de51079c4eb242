#pragma once
// The application settings: one record stored as compact JSON under the store key
// "appSettings". Loading is tolerant (missing or wrong-typed members take their defaults),
// migrates older documents and writes the completed record back when it must.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "desktop/store_recovery.hpp"

namespace quavora::app {

struct AppPaths;

inline constexpr std::string_view kAppSettingsKey = "appSettings";
inline constexpr std::uint64_t kAppSettingsVersion = 2;

struct AppSettings {
  bool launch_at_login = false;
  bool show_menu_bar_item = true;
  bool auto_start_voice_changer = false;
  bool sound_effects = true;
  bool global_shortcut_enabled = false;
  std::string global_shortcut_key = "CommandOrControl+Shift+V";
  bool onboarding_completed = false;
  bool auto_pitch_enabled = true;
  bool api_enabled = true;
  std::uint16_t api_port = 19470;
  std::string api_key;  // a fresh random key unless one is stored
  std::uint64_t settings_version = kAppSettingsVersion;

  bool operator==(const AppSettings&) const = default;
};

// The record as a JSON object, members in the stored order.
nlohmann::ordered_json app_settings_json(const AppSettings& settings);
// The stored form: that object without white space.
std::string serialize_app_settings(const AppSettings& settings);

// `settingsVersion` of an object when it is a non-negative integer, else 0.
std::uint64_t stored_settings_version(const nlohmann::json& document);

// The current record; stores the completed record when nothing usable was stored, the stored
// text lacks "apiKey" or is not a JSON object, or its version is below 2. A stored text that is
// not a JSON object is kept beside (keep_unreadable_file) before anything is stored, the members
// still whole in it are recovered (the API key above all), and `report` learns which went back to
// their defaults; when it cannot be kept nothing is stored and the error says so.
std::expected<AppSettings, std::string> load_app_settings(const AppPaths& paths,
                                                          const StoreRecoveryReport& report = {});

// Loads, applies the patch (empty texts and port 0 leave their members unchanged), stores the
// record and answers it.
std::expected<AppSettings, std::string> apply_app_settings(const AppPaths& paths, const AppSettingsPatch& patch,
                                                           const StoreRecoveryReport& report = {});

}  // namespace quavora::app
