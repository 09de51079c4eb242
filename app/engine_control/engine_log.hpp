#pragma once
// Engine-control log lines: to the application log (source "quavora") and, as
// "voiceTransformLog", to the pages.
#include <string_view>

namespace quavora::app {

class AppHandle;

// Appends one entry to the application log; failures are ignored. The log file keeps the
// levels "info", "warning" and "error" only.
void log_native_event(AppHandle& app, std::string_view level, std::string_view message);

// log_native_event, then the backend event "voiceTransformLog" with {timestamp, level, message,
// source: "electron"}.
void emit_voice_transform_log(AppHandle& app, std::string_view level, std::string_view message);

}  // namespace quavora::app
