#include "core/core_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/app_handle.hpp"
#include "core/app_log.hpp"
#include "core/backend_events.hpp"
#include "core/desktop_auth_state.hpp"
#include "core/error_reporter.hpp"
#include "core/managed_states.hpp"
#include "core/measurement.hpp"
#include "core/paths.hpp"
#include "core/redact.hpp"
#include "core/url.hpp"
#include "core/uuid.hpp"

namespace quavora::app {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPreviewBytes = 4 * 1024 * 1024;
constexpr std::string_view kMeterWindowsOnly = "Native microphone meter is Windows-only.";
constexpr std::string_view kRecordingWindowsOnly = "Native recording is Windows-only.";

Outcome null_answer() { return Answer(Json(nullptr)); }
Outcome fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// The body that answers a fixed value whatever the arguments.
CommandBody answer_null() {
  return answering([](Invocation&) { return null_answer(); });
}

CommandBody always_fail(std::string_view sentence) {
  return answering([sentence](Invocation&) { return fail(sentence); });
}

Outcome open_external_url(Invocation& call) {
  const auto url = parse_url(call.args.get<std::string>("url"));
  if (!url) return fail(url.error());
  if (url->scheme != "https" && url->scheme != "http" && url->scheme != "x-apple.systempreferences") {
    return fail("Opening the " + url->scheme + " URL scheme is not allowed.");
  }
  if (auto opened = call.app.opener().open(url->serialize()); !opened) return fail(opened.error());
  return null_answer();
}

Outcome microphone_access_status(int status) {
  static constexpr std::string_view kNames[] = {"not-determined", "restricted", "denied", "granted"};
  Json answer;
  answer["status"] = status >= 0 && status <= 3 ? kNames[status] : "unknown";
  return Answer(std::move(answer));
}

Outcome reset_native_preferences(Invocation& call) {
  const auto& config = call.app.paths().config_dir;
  if (!config) return fail(config.error());
  std::error_code error;
  fs::remove(*config / ".window-state.json", error);
  if (error) return fail(error.message());
  return null_answer();
}

Outcome export_logs(Invocation& call) {
  const auto log = log_file_path(call.app.paths());
  if (!log) return fail(log.error());
  std::error_code error;
  fs::copy_file(*log, call.args.get<std::string>("filePath"), fs::copy_options::overwrite_existing, error);
  if (error == std::errc::no_such_file_or_directory) return Answer(Json(false));
  if (error) return fail(error.message());
  return Answer(Json(true));
}

Outcome api_request_file(Invocation& call) {
  Bytes bytes;
  {
    auto pending = lock_pending_api_requests();
    const auto request = pending.table.find(call.args.get<std::string>("requestId"));
    if (request == pending.table.end()) return fail("The file is no longer available.");
    auto& files = request->second.files;
    const auto file = files.find(call.args.get<std::string>("kind"));
    if (file == files.end()) return fail("The file is no longer available.");
    bytes = std::move(file->second);
    files.erase(file);
  }
  return Answer(std::move(bytes));
}

Outcome desktop_auth_cancel(Invocation& call) {
  auto& auth = *call.app.states().auth;
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    std::lock_guard lock(auth.mutex);
    cancel = std::move(auth.pending_cancel);
    auth.pending_cancel.reset();
  }
  if (!cancel) return Answer(Json(false));
  cancel->store(true, std::memory_order_seq_cst);
  return Answer(Json(true));
}

bool is_wave(const Bytes& bytes) {
  return bytes.size() > 11 && bytes.size() <= kMaxPreviewBytes && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF") &&
         std::equal(bytes.begin() + 8, bytes.begin() + 12, "WAVE");
}

Outcome stage_preview(Invocation& call) {
  const auto& bytes = call.args.get<Bytes>("bytes");
  if (!is_wave(bytes)) return fail("The voice preview is invalid.");
  const auto dir = preview_cache_dir(call.app.paths());
  if (!dir) return fail("Could not resolve the preview cache: " + dir.error());
  if (auto made = ensure_private_dir(*dir); !made) return fail("Could not prepare the preview cache: " + made.error());
  std::error_code error;
  for (fs::directory_iterator it(*dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->path().extension() == ".wav" && it->symlink_status(ignored).type() == fs::file_type::regular) {
      fs::remove(it->path(), ignored);
    }
  }
  const fs::path path = *dir / (new_uuid_v4() + ".wav");
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = write_file(path, data); !written) return fail("Could not stage the voice preview: " + written.error());
  return Answer(Json(path.string()));
}

Outcome remove_preview(Invocation& call) {
  const auto dir = preview_cache_dir(call.app.paths());
  if (!dir) return fail("Could not resolve the preview cache: " + dir.error());
  const fs::path path(call.args.get<std::string>("path"));
  if (!path.has_parent_path() || !paths_equal(path.parent_path(), *dir) || path.extension() != ".wav") {
    return fail("The voice preview path is invalid.");
  }
  std::error_code error;
  fs::remove(path, error);
  if (error) return fail("Could not remove the voice preview: " + error.message());
  return null_answer();
}

Outcome capture_frontend_error(Invocation& call) {
  const auto& report = call.args.get<FrontendErrorReport>("payload");
  ErrorReporter& reporter = call.app.error_reporter();
  if (!reporter.active()) return null_answer();
  ReportScope scope;
  scope.set_tag("error.source", report.source.value_or("react-error-boundary"));
  if (report.code) {
    scope.set_tag("error.code", *report.code);
    if (report.source) scope.set_fingerprint({"operational-failure", *report.source, *report.code});
  }
  if (report.diagnostics) scope.set_extra("diagnostics", *report.diagnostics);
  if (report.detail) {
    if (auto redacted = redact_sensitive_text(*report.detail)) scope.set_extra("error_detail", *redacted);
  }
  if (report.stack) scope.set_extra("javascript_stack", *report.stack);
  if (report.component_stack) scope.set_extra("react_component_stack", *report.component_stack);
  reporter.capture_message(report.message, ReportLevel::error, scope);
  return null_answer();
}

Outcome measurement_send(Invocation& call) {
  std::string text;
  try {
    text = call.args.get<nlohmann::json>("message").dump();
  } catch (const nlohmann::json::exception&) {
    return fail("Invalid measurement message");
  }
  if (text.size() > kMaxMeasurementMessageBytes) return fail("Measurement queue too large");
  const auto window = call.app.window("measurement");
  if (!window) return fail("Measurement unavailable");
  const std::string script = "for (const m of [].concat(" + text + ")) window.__receiveMeasurement?.(m);";
  if (auto sent = window->evaluate_script(script); !sent) return fail(sent.error());
  return null_answer();
}

Outcome measurement_reply(Invocation& call) {
  if (auto emitted = call.app.emit("desktop-measurement", reply_json(call.args.get<Reply>("message"))); !emitted) {
    return fail(emitted.error());
  }
  return null_answer();
}

Outcome set_hardware_context(Invocation& call) {
  auto measurement = lock_measurement_state();
  measurement.state.hardware_context = call.args.get<HardwareContext>("context");
  return null_answer();
}

}  // namespace

MeasurementStateGuard lock_measurement_state() {
  static std::mutex mutex;
  static MeasurementState state;
  return {std::unique_lock(mutex), state};
}

std::expected<fs::path, std::string> preview_cache_dir(const AppPaths& paths) {
  if (!paths.cache_dir) return std::unexpected(paths.cache_dir.error());
  return *paths.cache_dir / "custom-voice-preview";
}

void activate_main_window(AppHandle& app) {
  (void)app.post_to_main([&app] { activate_main_window_now(app); });
}

void activate_main_window_now(AppHandle& app) {
  const auto main = app.window("main");
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

void plug_core_commands(CommandTable& table, CoreCommandOptions options) {
  table.plug("set_update_ready", answer_null());
  table.plug("quit_after_update", answering([](Invocation& call) {
               if (!call.app.request_exit(0)) std::exit(0);
               return null_answer();
             }));
  table.plug("open_external_url", answering(open_external_url));
  table.plug("focus_main_window", answering([](Invocation& call) {
               activate_main_window(call.app);
               return null_answer();
             }));
  table.plug("show_window_for_sign_in", answer_null());
  table.plug("get_microphone_access_status",
             answering([status = std::move(options.microphone_permission_status)](Invocation&) {
               return microphone_access_status(status());
             }));
  table.plug("start_microphone_meter", always_fail(kMeterWindowsOnly));
  table.plug("read_microphone_meter", always_fail(kMeterWindowsOnly));
  table.plug("stop_microphone_meter", answer_null());
  table.plug("start_microphone_recording", always_fail(kRecordingWindowsOnly));
  table.plug("read_microphone_recording", always_fail(kRecordingWindowsOnly));
  table.plug("stop_microphone_recording", answer_null());
  table.plug("reset_native_preferences", answering(reset_native_preferences));
  table.plug("native_export_logs", answering(export_logs));
  table.plug("capture_frontend_error", answering(capture_frontend_error));
  table.plug("native_api_request_file", answering(api_request_file));
  table.plug("native_desktop_auth_cancel", answering(desktop_auth_cancel));
  table.plug("desktop_measurement_send", answering(measurement_send));
  table.plug("desktop_measurement_reply", answering(measurement_reply));
  table.plug("set_hardware_context", answering(set_hardware_context));
  table.plug("stage_custom_voice_preview", answering(stage_preview));
  table.plug("remove_custom_voice_preview", answering(remove_preview));
}

}  // namespace quavora::app
