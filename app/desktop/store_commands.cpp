#include "desktop/store_commands.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/api_events.hpp"
#include "core/app_handle.hpp"
#include "core/app_log.hpp"
#include "core/local_api_status.hpp"
#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/protected_values.hpp"
#include "desktop/settings_store.hpp"
#include "desktop/store_recovery.hpp"
#include "desktop/stored_json.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace fs = std::filesystem;

namespace {

// The keys a preference reset removes, in this order.
constexpr std::string_view kResetKeys[] = {
    "windowState",       "quavora-voice-config-v1", "quavora-audio-devices-v1", "quavora-selected-voice-id-v1",
    "quavora-locale-v1", "last-successful-reference",
};

// The documents read as JSON here as well as by the pages: one that does not read is set aside.
bool is_store_document(std::string_view key) { return key == kVoiceConfigKey || key == "quavora-app-store"; }

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The key of a store file name: the part before the last dot when the text after it is "json".
std::optional<std::string> key_of_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return std::nullopt;
  if (!is_valid_utf8(name)) return std::nullopt;
  return std::string(name.substr(0, dot));
}

// A member of a stored document; absent when there is no document or it is not an object.
const nlohmann::json* member_of(const std::optional<nlohmann::json>& document, const char* name) {
  return document ? json_member(*document, name) : nullptr;
}

void publish(AppHandle& app, std::string_view name, const nlohmann::json& value) {
  if (const auto& publisher = app.states().api->publish_event) publisher(name, value);
}

void publish_voice_config_changes(AppHandle& app, const std::optional<std::string>& previous_text,
                                  std::string_view value) {
  const auto previous = previous_text ? parse_stored_json(*previous_text) : std::nullopt;
  const auto current = parse_stored_json(value);
  const nlohmann::json* mode = member_of(current, "qualityMode");
  if (mode != nullptr && mode->is_string() && json_values_differ(member_of(previous, "qualityMode"), mode)) {
    publish(app, "quality", {{"mode", *mode}});
  }
  const nlohmann::json* monitoring = member_of(current, "monitorEnabled");
  if (json_values_differ(member_of(previous, "monitorEnabled"), monitoring)) {
    publish(app, "monitoring",
            {{"enabled", monitoring != nullptr && monitoring->is_boolean() && monitoring->get<bool>()}});
  }
}

Outcome null_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return Answer(Json(nullptr));
}

// The pages apply the settings to the local API only once they have them: while no server runs,
// settings that cannot be loaded or stored keep it from starting, which the pages and the log learn.
Outcome settings_or_error(AppHandle& app, const std::expected<AppSettings, std::string>& settings) {
  if (settings) return Answer(app_settings_json(*settings));
  if (!local_api_running(app)) report_local_api_status(app, settings.error());
  return std::unexpected(settings.error());
}

Outcome store_snapshot_command(Invocation& call) {
  auto snapshot = read_store_snapshot(call.app.paths(), store_recovery_report(call.app));
  if (!snapshot) return std::unexpected(snapshot.error());
  return Answer(std::move(*snapshot));
}

Outcome save_store_command(Invocation& call) {
  return null_or_error(
      save_store_value(call.app, call.args.get<std::string>("key"), call.args.get<std::string>("value")));
}

Outcome get_app_settings_command(Invocation& call) {
  return settings_or_error(call.app, load_app_settings(call.app.paths(), store_recovery_report(call.app)));
}

Outcome set_app_settings_command(Invocation& call) {
  return settings_or_error(call.app, apply_app_settings(call.app.paths(), call.args.get<AppSettingsPatch>("partial"),
                                                       store_recovery_report(call.app)));
}

Outcome append_logs_command(Invocation& call) {
  return null_or_error(append_log_entries(call.app, call.args.get<std::vector<LogEntry>>("entries")));
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> read_store_snapshot(const AppPaths& paths,
                                                                     const StoreRecoveryReport& report) {
  const auto dir = store_dir(paths);
  if (!dir) return std::unexpected(dir.error());
  std::unique_ptr<DIR, DirClose> listing(::opendir(dir->c_str()));
  if (!listing) {
    if (errno == ENOENT) return nlohmann::ordered_json::object();
    return std::unexpected(std::string(std::strerror(errno)));
  }
  std::map<std::string, std::string> values;
  std::vector<std::string> unreadable;
  while (const dirent* entry = ::readdir(listing.get())) {
    auto key = key_of_file_name(entry->d_name);
    if (!key) continue;
    auto text = read_text_file(*dir / entry->d_name);
    const bool not_text = !text && text.error() == kNotUtf8Text;
    const bool not_json =
        text && *text && is_store_document(*key) && !is_protected_value(**text) && !parse_stored_json(**text);
    // Set aside below, through the key's own file name, so that the pages start from the defaults
    // without overwriting it. The settings are the settings load's own.
    if ((not_text || not_json) && *key != kAppSettingsKey && store_file_name(*key) == entry->d_name) {
      unreadable.push_back(std::move(*key));
    }
    if (!text || !*text || not_json || is_protected_value(**text)) continue;
    values.emplace(std::move(*key), std::move(**text));
  }
  listing.reset();
  for (const auto& key : unreadable) (void)read_store_document(paths, key, report);
  nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
  for (auto& [key, text] : values) snapshot[key] = std::move(text);
  return snapshot;
}

std::expected<void, std::string> save_store_value(AppHandle& app, std::string_view key, std::string_view value) {
  const bool publishes = key == kSelectedVoiceKey || key == kVoiceConfigKey;
  // Only the keys that publish need the previous value; a failed read counts as none.
  std::optional<std::string> previous;
  if (publishes) {
    if (auto read = read_store_value(app.paths(), key)) previous = std::move(*read);
  }
  if (auto written = write_store_value(app.paths(), key, value); !written) return written;

  if (key == kSelectedVoiceKey) {
    if (!previous || *previous != value) {
      publish(app, "voice", {{"voiceId", value.empty() ? nlohmann::json(nullptr) : nlohmann::json(value)}});
    }
  } else if (key == kVoiceConfigKey) {
    publish_voice_config_changes(app, previous, value);
  }
  return {};
}

void reset_microphone_permission() {}

std::expected<nlohmann::ordered_json, std::string> reset_app_preferences(
    const AppPaths& paths, const std::function<void()>& reset_permission) {
  if (reset_permission) reset_permission();
  const auto dir = store_dir(paths);
  if (!dir) return std::unexpected(dir.error());
  for (const std::string_view key : kResetKeys) {
    std::error_code ignored;
    fs::remove(*dir / store_file_name(key), ignored);
  }
  return nlohmann::ordered_json{{"ok", true}};
}

void plug_desktop_commands(CommandTable& table) {
  table.plug("native_store_snapshot", on_blocking_pool(store_snapshot_command));
  table.plug("native_save_store", on_blocking_pool(save_store_command));
  table.plug("native_get_app_settings", on_blocking_pool(get_app_settings_command));
  table.plug("native_set_app_settings", on_blocking_pool(set_app_settings_command));
  table.plug("native_append_logs", on_blocking_pool(append_logs_command));
}

}  // namespace quavora::app
