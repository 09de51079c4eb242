#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>


#include "core/native_api_state.hpp"
#include "services/api_broadcast.hpp"
#include "services/local_api_connection.hpp"

namespace quavora::app {
namespace {

nlohmann::json first_status(AppHandle& app) {
  nlohmann::json status = api_status_view(app, voice_transform_status(app));
  // The stream opens whatever the store can give; unreadable values count as unset.
  const auto voice = read_selected_voice_id(app).value_or(std::nullopt);
  status["voiceId"] = voice ? nlohmann::json(*voice) : nlohmann::json(nullptr);
  const nlohmann::json config = read_store_json(app, "quavora-voice-config-v1").value_or(nullptr);
  status["qualityMode"] = config.is_object() && config.contains("qualityMode") ? config["qualityMode"] : "adaptive";
  const bool monitor = config.is_object() && config.contains("monitorEnabled") &&
                       config["monitorEnabled"].is_boolean() && config["monitorEnabled"].get<bool>();
  status["monitorEnabled"] = monitor;
  return status;
}

}  // namespace

RouteResult serve_event_stream(ApiConnection& c) {
  if (!c.table->become_stream(c.socket)) {
    write_json_response(c.socket, 503, {{"error", "Too many event streams."}});
    return {};
  }
  Receiver<ApiEvent> queue = api_subscribers().subscribe();
  const int on = 1;
  if (!set_socket_timeout(c.socket, SO_SNDTIMEO, c.state->limits.send_timeout) ||
      ::setsockopt(c.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return {};
  }
  const std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream; charset=utf-8\r\n"
      "Cache-Control: no-cache, no-transform\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Connection: keep-alive\r\n"
      "X-Accel-Buffering: no\r\n\r\n";
  if (!send_all(c.socket, head) || !send_all(c.socket, "retry: 2000\n\n") ||
      !send_all(c.socket, ApiEvent("status", first_status(c.app)).frame())) {
    return {};
  }
  // A burst goes out in one write: what is queued when the stream wakes (at most the queue's
  // bound) is sent together.
  std::string burst;
  while (c.state->generation.load() == c.generation) {
    auto event = queue.recv_for(c.state->limits.keepalive);
    if (event) {
      burst = event->frame();
      while (auto more = queue.try_recv()) burst += more->frame();
      if (!send_all(c.socket, burst)) break;
    } else if (event.error() == RecvError::timeout) {
      if (!send_all(c.socket, ": keepalive\n\n")) break;
    } else {
      break;
    }
  }
  return {};
}

}  // namespace quavora::app
