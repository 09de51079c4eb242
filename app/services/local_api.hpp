#pragma once
// The local control API: an HTTP/1.1 server on 127.0.0.1 for other programs on this computer,
// one request per connection, bearer-key authentication, the event stream and the requests that
// the pages answer.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>

#include "core/backend_methods.hpp"

namespace quavora::app {

class AppHandle;
struct LocalApiEngine;

// The backend method applyApiSettings: starts, restarts or stops the server from the
// AppSettings record (apiEnabled, apiPort, apiKey). Same settings as the running server: nothing
// happens. Blocks until a replaced server's accept loop has ended and the new listener is bound.
std::expected<void, std::string> apply_api_settings(AppHandle& app, const nlohmann::json& settings);

// The backend method customVoiceApiReply: hands the pages' reply to the waiting request.
void accept_page_reply(const nlohmann::json& reply);

// Points the routes' voice-changer operations at engine control's; the status is its published
// state and the latency its smoothed end-to-end estimate.
void connect_local_api_engine(LocalApiEngine& engine);

// Registers applyApiSettings and customVoiceApiReply.
void register_local_api_methods(BackendMethods& methods);

}  // namespace quavora::app
