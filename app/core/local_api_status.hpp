#pragma once
// What the pages learn about the local control API: whether it serves, and why it could not start.
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

class AppHandle;

inline constexpr std::string_view kLocalApiStatusEvent = "localApiStatus";

// Whether a local API server is recorded in the managed state.
bool local_api_running(AppHandle& app);

// Emits the backend event "localApiStatus" {"running": local_api_running, "error": why the API
// could not start, or null}; an error also goes to the application log and to standard error.
void report_local_api_status(AppHandle& app, const std::optional<std::string>& error = std::nullopt);

}  // namespace quavora::app
