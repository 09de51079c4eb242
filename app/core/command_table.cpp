#include "core/command_table.hpp"

#include <algorithm>

namespace quavora::app {
namespace {

using K = ArgKind;
using M = CommandMode;

struct RowSpec {
  std::string_view name;
  CommandMode mode;
  std::vector<ArgSpec> args;
};

const std::vector<RowSpec>& row_specs() {
  static const std::vector<RowSpec> specs = {
      {"set_tray_state", M::sync, {{"status", K::text}, {"labels", K::tray_labels}}},
      {"set_tray_voices",
       M::sync,
       {{"selectedVoiceId", K::optional_text, true}, {"voices", K::tray_voice_options}, {"voiceLabel", K::text}}},
      {"set_tray_audio_controls",
       M::sync,
       {{"qualityMode", K::text}, {"monitorEnabled", K::boolean}, {"labels", K::tray_audio_control_labels}}},
      {"set_tray_visible", M::sync, {{"visible", K::boolean}}},
      {"set_update_ready", M::sync, {{"ready", K::boolean}}},
      {"quit_after_update", M::sync, {}},
      {"prepare_update_install", M::async, {}},
      {"open_external_url", M::sync, {{"url", K::text}}},
      {"focus_main_window", M::sync, {}},
      {"show_window_for_sign_in", M::sync, {}},
      {"get_gpu_support", M::async, {}},
      {"set_hardware_context", M::sync, {{"context", K::hardware_context}}},
      {"key_listener_status", M::blocking, {}},
      {"request_key_listener_access", M::sync, {}},
      {"set_key_shortcut", M::sync, {{"owner", K::text}, {"accelerator", K::optional_text, true}}},
      {"get_microphone_access_status", M::sync, {}},
      {"request_microphone_access", M::async, {}},
      {"start_microphone_meter", M::async, {{"deviceName", K::text}}},
      {"read_microphone_meter", M::sync, {{"id", K::text}}},
      {"stop_microphone_meter", M::sync, {{"id", K::text}}},
      {"start_microphone_recording", M::async, {{"deviceName", K::optional_text, true}}},
      {"read_microphone_recording", M::sync, {{"id", K::text}}},
      {"stop_microphone_recording", M::sync, {{"id", K::text}}},
      {"native_save_store", M::async, {{"key", K::text}, {"value", K::text}}},
      {"native_store_snapshot", M::async, {}},
      {"native_get_app_settings", M::async, {}},
      {"native_set_app_settings", M::async, {{"partial", K::app_settings_patch}}},
      {"reset_native_preferences", M::sync, {}},
      {"native_append_logs", M::async, {{"entries", K::log_entries}}},
      {"native_export_logs", M::sync, {{"filePath", K::text}}},
      {"capture_frontend_error", M::sync, {{"payload", K::frontend_error_report}}},
      {"native_backend_request", M::async, {{"method", K::text}, {"payload", K::raw_json, true}}},
      {"native_api_request_file", M::sync, {{"requestId", K::text}, {"kind", K::text}}},
      {"native_desktop_auth_start", M::async, {{"payload", K::desktop_auth_start_request}}},
      {"native_desktop_auth_cancel", M::sync, {}},
      {"native_firebase_auth_fetch", M::async, {{"payload", K::firebase_auth_fetch_request}}},
      {"desktop_measurement_start", M::async, {{"bootstrap", K::bootstrap}}},
      {"desktop_measurement_send", M::sync, {{"message", K::raw_json}}},
      {"desktop_measurement_reply", M::sync, {{"message", K::reply}}},
      {"stage_custom_voice_preview", M::sync, {{"bytes", K::byte_array}}},
      {"remove_custom_voice_preview", M::sync, {{"path", K::text}}},
  };
  return specs;
}

}  // namespace

CommandBody unavailable_command(std::string_view name) {
  return [text = "Command not available yet: " + std::string(name)](Invocation invocation) {
    invocation.responder.reject(text);
  };
}

CommandTable::CommandTable() {
  for (const auto& spec : row_specs()) {
    rows_.push_back({spec.name, spec.mode, spec.args, unavailable_command(spec.name)});
  }
}

const CommandRow* CommandTable::find(std::string_view name) const {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const CommandRow& row) { return row.name == name; });
  return it == rows_.end() ? nullptr : &*it;
}

bool CommandTable::plug(std::string_view name, CommandBody body) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const CommandRow& row) { return row.name == name; });
  if (it == rows_.end()) return false;
  it->body = std::move(body);
  return true;
}

}  // namespace quavora::app
