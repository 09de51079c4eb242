#include "engine_control/engine_log.hpp"

#include <algorithm>
#include <string>

#include "core/app_log.hpp"
#include "engine_control/engine_status.hpp"
#include "quavora/common/time.hpp"

namespace quavora::app {

void log_native_event(AppHandle& app, std::string_view level, std::string_view message) {
  log_backend_event(app, level, message);
}

void emit_voice_transform_log(AppHandle& app, std::string_view level, std::string_view message) {
  log_native_event(app, level, message);
  emit_engine_event(app, "voiceTransformLog",
                    {{"timestamp", now_unix_ms()}, {"level", level}, {"message", message}, {"source", "electron"}});
}

}  // namespace quavora::app
