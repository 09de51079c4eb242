#include "desktop/app_settings.hpp"

#include <cctype>
#include <optional>

#include "core/uuid.hpp"
#include "desktop/protected_values.hpp"
#include "desktop/settings_store.hpp"
#include "desktop/stored_json.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

using Json = nlohmann::json;

void read_bool(const Json& document, const char* name, bool& out) {
  if (const Json* value = json_member(document, name); value && value->is_boolean()) out = value->get<bool>();
}

void read_text(const Json& document, const char* name, std::string& out) {
  if (const Json* value = json_member(document, name);
      value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
    out = value->get<std::string>();
  }
}

// A non-negative integer as stored; none for fractions, negative numbers and other types.
std::optional<std::uint64_t> unsigned_member(const Json& document, const char* name) {
  const Json* value = json_member(document, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

AppSettings settings_from(const Json& document, std::string random_key) {
  AppSettings settings;
  settings.api_key = std::move(random_key);
  read_bool(document, "launchAtLogin", settings.launch_at_login);
  read_bool(document, "showMenuBarItem", settings.show_menu_bar_item);
  read_bool(document, "autoStartVoiceChanger", settings.auto_start_voice_changer);
  read_bool(document, "soundEffects", settings.sound_effects);
  read_bool(document, "globalShortcutEnabled", settings.global_shortcut_enabled);
  read_text(document, "globalShortcutKey", settings.global_shortcut_key);
  read_bool(document, "onboardingCompleted", settings.onboarding_completed);
  read_bool(document, "autoPitchEnabled", settings.auto_pitch_enabled);
  // Before version 2 the stored switch is not kept: migrated documents have the local API on.
  if (stored_settings_version(document) >= 2) read_bool(document, "apiEnabled", settings.api_enabled);
  if (const auto port = unsigned_member(document, "apiPort"); port && *port >= 1 && *port <= 65535) {
    settings.api_port = static_cast<std::uint16_t>(*port);
  }
  read_text(document, "apiKey", settings.api_key);
  return settings;
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// The value of `"name": value` wherever it stands whole in a text that is not JSON: true, false, a
// number or a string. None when it is nowhere, or stands twice with different values.
std::optional<Json> salvaged_member(std::string_view text, const std::string& name) {
  const std::string quoted = '"' + name + '"';
  std::optional<Json> found;
  for (auto at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
    std::size_t start = skip_space(text, at + quoted.size());
    if (start >= text.size() || text[start] != ':') continue;
    start = skip_space(text, start + 1);
    std::size_t end = start;
    if (end < text.size() && text[end] == '"') {
      for (++end; end < text.size() && text[end] != '"'; ++end) {
        if (text[end] == '\\') ++end;
      }
      if (end >= text.size()) continue;
      ++end;
    } else {
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                   text[end] == '.' || text[end] == '+')) {
        ++end;
      }
    }
    Json value = Json::parse(text.substr(start, end - start), nullptr, false);
    if (value.is_discarded() || value.is_object() || value.is_array()) continue;
    if (found && *found != value) return std::nullopt;
    found = std::move(value);
  }
  return found;
}

// What a stored text that is not a JSON object still holds of the record's members. A text that
// lost its version is taken for one of today's.
Json salvaged_settings(std::string_view text) {
  Json salvaged = Json::object();
  const auto members = app_settings_json(AppSettings{});
  for (const auto& [name, ignored] : members.items()) {
    if (auto value = salvaged_member(text, name)) salvaged[name] = std::move(*value);
  }
  if (!salvaged.contains("settingsVersion")) salvaged["settingsVersion"] = kAppSettingsVersion;
  return salvaged;
}

// The members of `settings` that do not hold what was salvaged for them.
std::vector<std::string> members_not_kept(const AppSettings& settings, const Json& salvaged) {
  std::vector<std::string> reset;
  const auto members = app_settings_json(settings);
  for (const auto& [name, value] : members.items()) {
    if (name == "settingsVersion") continue;
    const Json* kept = json_member(salvaged, name.c_str());
    if (kept == nullptr || *kept != Json(value)) reset.push_back(name);
  }
  return reset;
}

}  // namespace

nlohmann::ordered_json app_settings_json(const AppSettings& settings) {
  return {
      {"launchAtLogin", settings.launch_at_login},
      {"showMenuBarItem", settings.show_menu_bar_item},
      {"autoStartVoiceChanger", settings.auto_start_voice_changer},
      {"soundEffects", settings.sound_effects},
      {"globalShortcutEnabled", settings.global_shortcut_enabled},
      {"globalShortcutKey", settings.global_shortcut_key},
      {"onboardingCompleted", settings.onboarding_completed},
      {"autoPitchEnabled", settings.auto_pitch_enabled},
      {"apiEnabled", settings.api_enabled},
      {"apiPort", settings.api_port},
      {"apiKey", settings.api_key},
      {"settingsVersion", settings.settings_version},
  };
}

std::string serialize_app_settings(const AppSettings& settings) { return app_settings_json(settings).dump(); }

std::uint64_t stored_settings_version(const Json& document) {
  return unsigned_member(document, "settingsVersion").value_or(0);
}

std::expected<AppSettings, std::string> load_app_settings(const AppPaths& paths, const StoreRecoveryReport& report) {
  const auto file = store_key_path(paths, kAppSettingsKey);
  if (!file) return std::unexpected(file.error());
  auto stored = read_file_bytes(*file);
  if (!stored) return std::unexpected(stored.error());
  if (*stored && is_valid_utf8(**stored) && is_protected_value(**stored)) {
    auto opened = open_protected_value(paths, **stored);
    if (!opened) return std::unexpected(opened.error());
    *stored = std::move(*opened);
  }
  std::optional<Json> document;
  if (*stored && is_valid_utf8(**stored)) document = parse_stored_json(**stored);
  const bool unreadable = *stored && (!document || !document->is_object());
  if (unreadable) document = salvaged_settings(**stored);
  const std::string drawn_key = new_uuid_v4();
  AppSettings settings = settings_from(document.value_or(Json()), drawn_key);

  if (unreadable) {
    auto kept = keep_unreadable_file(*file);
    if (!kept) {
      return std::unexpected(file->string() + " cannot be read and could not be kept aside (" + kept.error() +
                             "). Move the file out of its folder, then try again.");
    }
    if (auto written = write_store_value(paths, kAppSettingsKey, serialize_app_settings(settings)); !written) {
      return std::unexpected(written.error());
    }
    if (report) report({.key = std::string(kAppSettingsKey), .kept_as = std::move(*kept),
                        .reset = members_not_kept(settings, *document)});
    return settings;
  }
  // A drawn key is stored at once, so the local API keeps its key from one load to the next.
  const bool write_back = !*stored || (*stored)->find("\"apiKey\"") == std::string::npos ||
                          stored_settings_version(*document) <= 1 || settings.api_key == drawn_key;
  if (write_back) {
    if (auto written = write_store_value(paths, kAppSettingsKey, serialize_app_settings(settings)); !written) {
      return std::unexpected(written.error());
    }
  }
  return settings;
}

std::expected<AppSettings, std::string> apply_app_settings(const AppPaths& paths, const AppSettingsPatch& patch,
                                                           const StoreRecoveryReport& report) {
  auto loaded = load_app_settings(paths, report);
  if (!loaded) return loaded;
  AppSettings settings = std::move(*loaded);
  const auto set = [](const std::optional<bool>& given, bool& out) {
    if (given) out = *given;
  };
  const auto set_text = [](const std::optional<std::string>& given, std::string& out) {
    if (given && !given->empty()) out = *given;
  };
  set(patch.launch_at_login, settings.launch_at_login);
  set(patch.show_menu_bar_item, settings.show_menu_bar_item);
  set(patch.auto_start_voice_changer, settings.auto_start_voice_changer);
  set(patch.sound_effects, settings.sound_effects);
  set(patch.global_shortcut_enabled, settings.global_shortcut_enabled);
  set_text(patch.global_shortcut_key, settings.global_shortcut_key);
  set(patch.onboarding_completed, settings.onboarding_completed);
  set(patch.auto_pitch_enabled, settings.auto_pitch_enabled);
  set(patch.api_enabled, settings.api_enabled);
  if (patch.api_port && *patch.api_port != 0) settings.api_port = *patch.api_port;
  set_text(patch.api_key, settings.api_key);
  if (auto written = write_store_value(paths, kAppSettingsKey, serialize_app_settings(settings)); !written) {
    return std::unexpected(written.error());
  }
  return settings;
}

}  // namespace quavora::app
