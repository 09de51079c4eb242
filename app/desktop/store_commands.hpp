#pragma once
// The pages' way into the settings store, the application settings and the application log:
// native_store_snapshot, native_save_store, native_get_app_settings, native_set_app_settings
// and native_append_logs, each run on the blocking pool; and the preference reset behind the
// backend method resetAppPreferences.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "desktop/store_recovery.hpp"

namespace quavora::app {

class AppHandle;
struct AppPaths;

inline constexpr std::string_view kSelectedVoiceKey = "quavora-selected-voice-id-v1";
inline constexpr std::string_view kVoiceConfigKey = "quavora-voice-config-v1";

void plug_desktop_commands(CommandTable& table);

// Every plain value of the store by key (taken from the ".json" file names); protected values,
// temporary files, other files and folders are left out. No store folder: the empty object. A
// value that is not UTF-8 text, or a voice configuration or app store that is not JSON, is set
// aside (read_store_document) and reported, and left out.
std::expected<nlohmann::ordered_json, std::string> read_store_snapshot(const AppPaths& paths,
                                                                     const StoreRecoveryReport& report = {});

// Writes the value; a changed selected voice publishes "voice", a changed voice configuration
// "quality" and then "monitoring" to the local API's event stream.
std::expected<void, std::string> save_store_value(AppHandle& app, std::string_view key, std::string_view value);

// Resets the application's microphone permission. Linux keeps no such permission, so this does
// nothing here; the microphone-permission layer takes it over where one exists.
void reset_microphone_permission();

// Resets the microphone permission (failures ignored), then removes the window state, voice
// configuration, audio devices, selected voice, locale and last reference keys (failures
// ignored). Answers {"ok": true}.
std::expected<nlohmann::ordered_json, std::string> reset_app_preferences(
    const AppPaths& paths, const std::function<void()>& reset_permission = reset_microphone_permission);

}  // namespace quavora::app
