#include "core/local_api_status.hpp"

#include <mutex>

#include "core/app_handle.hpp"
#include "core/app_log.hpp"
#include "core/backend_events.hpp"
#include "core/managed_states.hpp"
#include "core/native_api_state.hpp"
#include "quavora/common/log.hpp"

namespace quavora::app {

bool local_api_running(AppHandle& app) {
  NativeApiState& api = *app.states().api;
  std::lock_guard lock(api.server_mutex);
  return api.server && api.server->listening && api.server->listening->load();
}

void report_local_api_status(AppHandle& app, const std::optional<std::string>& error) {
  if (error) {
    const std::string line = "The local API did not start: " + *error;
    // Standard error too: the application log may sit on the same unwritable disk as the settings.
    log::line(line);
    log_backend_event(app, "error", line);
  }
  (void)emit_backend_event(app, kLocalApiStatusEvent,
                           {{"running", local_api_running(app)},
                            {"error", error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr)}});
}

}  // namespace quavora::app
