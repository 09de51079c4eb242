#pragma once
// Inside the local control API: one parsed request, the connection answering it, the reply
// writer and the route handlers.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <optional>

namespace quavora::app {

class AppHandle;
struct NativeApiState;

struct ApiRequest {
  std::string method;
  std::string path;                            // query cut off
  std::map<std::string, std::string> headers;  // lower-case names; a repeated name: the later line
  std::string body;
};

struct ApiConnection {
  int socket = -1;
  AppHandle& app;
  std::shared_ptr<NativeApiState> state;
  std::uint64_t generation = 0;  // of the server that accepted the connection
};

// A route either writes its own reply or fails with a text (answered 500).
using RouteResult = std::expected<void, std::string>;

// Writes all bytes (no SIGPIPE); false when a write fails or times out.
bool send_all(int socket, std::string_view bytes);
// Sets SO_RCVTIMEO or SO_SNDTIMEO.
bool set_socket_timeout(int socket, int option, std::chrono::milliseconds timeout);

// Writes "HTTP/1.1 <code> <reason>" with the fixed head and `value` as compact JSON with sorted
// members; a failed write is ignored.
void write_json_response(int socket, int code, const nlohmann::json& value);

// Runs the route for the request; false when no route matches.
bool route_api_request(ApiConnection& connection, const ApiRequest& request, RouteResult& result);

// GET /v1/events: the event stream, ending on a server change, a closed queue or a failed write.
RouteResult serve_event_stream(ApiConnection& connection);

// The routes answered by the pages.
RouteResult list_custom_voices(ApiConnection& connection);
RouteResult create_custom_voice(ApiConnection& connection, const ApiRequest& request);
RouteResult delete_custom_voice(ApiConnection& connection, std::string_view id);
RouteResult forward_sound_request(ApiConnection& connection, nlohmann::json payload);

// Store helpers shared by the routes and the stream. A value that cannot be read (a protected
// value without the keyring, say) fails with the store's text, never passes for an absent one.
std::expected<nlohmann::json, std::string> read_store_json(AppHandle& app, std::string_view key);  // null: none
std::expected<std::optional<std::string>, std::string> read_selected_voice_id(AppHandle& app);
std::expected<nlohmann::json, std::string> read_voice_library(AppHandle& app);  // always an array
std::optional<std::string> current_id_token(AppHandle& app);
nlohmann::json voice_transform_status(AppHandle& app);
nlohmann::json api_status_view(AppHandle& app, const nlohmann::json& state);

inline constexpr std::string_view kSignInFirst = "Open the desktop app and sign in before using the local API.";

}  // namespace quavora::app
