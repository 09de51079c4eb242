#pragma once
// Inside the local control API: one parsed request, the connection answering it, the reply
// writer and the route handlers.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <optional>

#include "core/voice_requests.hpp"
#include "services/local_api_requests.hpp"

namespace quavora::app {

class AppHandle;
struct NativeApiState;

struct ApiRequest {
  std::string method;
  std::string path;                            // query cut off
  std::map<std::string, std::string> headers;  // lower-case names; a repeated name: the later line
  std::string body;
};

// The open connections of one server. A request counts against `max_connections` from its
// accept to its reply; an event stream leaves that budget for its own (`max_event_streams`), so
// neither can crowd out the other. Thread-safe.
class ApiConnectionTable {
 public:
  ApiConnectionTable(std::size_t max_requests, std::size_t max_streams)
      : max_requests_(max_requests), max_streams_(max_streams) {}

  // Takes a new connection, whose head may have arrived whole already. At the cap a connection
  // whose head is not in is answered 503 to make room (answer_busy: the oldest begun head first,
  // else the oldest connection that sent nothing; never one whose whole head waits unread); false
  // when there is none (the new one is to be refused).
  bool admit(int socket, bool head_arrived);
  // Whether the connection was answered to make room; its thread then drains it before the close.
  bool evicted(int socket);
  // Out of descriptors: every connection that has sent nothing yet is answered 503 and shut, so
  // that its thread closes it at once; answers how many.
  std::size_t shed_silent();
  // A refused connection is answered and drained on a thread of its own, up to as many at once as
  // the cap; false beyond (it is closed at once).
  bool begin_refusal();
  void end_refusal();
  // The request's first bytes came.
  void head_begun(int socket);
  // The request's head is in: the connection is no longer closed to make room. False when it
  // was closed already.
  bool head_read(int socket);
  // Moves the connection to the streams' budget; false when that is full.
  bool become_stream(int socket);
  // Before the socket is closed.
  void release(int socket);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point admitted;
    bool head_begun = false;
    bool head_read = false;
    bool stream = false;
    bool evicted = false;  // shut down to make room; no longer counted
  };
  const std::size_t max_requests_;
  const std::size_t max_streams_;
  std::mutex mutex_;
  std::map<int, Entry> entries_;  // by socket
  std::size_t requests_ = 0;
  std::size_t streams_ = 0;
  std::size_t refusals_ = 0;
};

struct ApiConnection {
  int socket = -1;
  AppHandle& app;
  std::shared_ptr<NativeApiState> state;
  std::uint64_t generation = 0;  // of the server that accepted the connection
  std::shared_ptr<ApiConnectionTable> table;
};

// A route either writes its own reply or fails with a text (answered 500).
using RouteResult = std::expected<void, std::string>;

// Writes all bytes (no SIGPIPE); false when a write fails or times out.
bool send_all(int socket, std::string_view bytes);
// Sets SO_RCVTIMEO or SO_SNDTIMEO.
bool set_socket_timeout(int socket, int option, std::chrono::milliseconds timeout);

// Writes "HTTP/1.1 <code> <reason>" with the fixed head and `value` as compact JSON with sorted
// members; a failed write is ignored.
// `extra_head`: more header lines, each ending in CRLF.
void write_json_response(int socket, int code, const nlohmann::json& value, std::string_view extra_head = {});
// 503 "Too many connections." with a time to come back, and the sending side shut.
void answer_busy(int socket);
// Reads and drops what the client still sends, until it closes or a second has passed: a close
// with unread bytes would be a reset, which can take the answer with it before it is read.
void drain_before_close(int socket);

// Runs the route for the request; false when no route matches.
bool route_api_request(ApiConnection& connection, const ApiRequest& request, RouteResult& result);

// GET /v1/events: the event stream, ending on a server change, a closed queue or a failed write.
// One writer thread writes every stream; the connection's thread waits until its stream ends.
RouteResult serve_event_stream(ApiConnection& connection);

// The routes answered by the pages.
RouteResult list_custom_voices(ApiConnection& connection);
RouteResult create_custom_voice(ApiConnection& connection, const CustomVoiceBody& request);
RouteResult delete_custom_voice(ApiConnection& connection, std::string_view id);
RouteResult forward_sound_request(ApiConnection& connection, nlohmann::json payload);

// Store helpers shared by the routes and the stream. A value that cannot be read (a protected
// value without the keyring, say) fails with the store's text, never passes for an absent one; a
// document that is not UTF-8 JSON is set aside and told (read_store_document) and reads as none.
std::expected<nlohmann::json, std::string> read_store_json(AppHandle& app, std::string_view key);  // null: none
std::expected<std::optional<std::string>, std::string> read_selected_voice_id(AppHandle& app);
// A voice of the voice library the pages keep in the store, as the routes use it: a member that
// is absent or not of its type is empty.
struct LibraryVoice {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> image;
  bool is_custom = false;
  bool is_community = false;
  std::optional<RunEffect> effect;
  // The first of realtime_sample_checksum, sample_checksum and realtime_checksum that is a text,
  // trimmed; none when that is blank.
  std::optional<std::string> sample_checksum;
};
std::expected<std::vector<LibraryVoice>, std::string> read_voice_library(AppHandle& app);
std::optional<std::string> current_id_token(AppHandle& app);
nlohmann::json voice_transform_status(AppHandle& app);
nlohmann::json api_status_view(AppHandle& app, const nlohmann::json& state);

inline constexpr std::string_view kSignInFirst = "Open the desktop app and sign in before using the local API.";

}  // namespace quavora::app
