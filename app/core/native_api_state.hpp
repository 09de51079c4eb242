#pragma once
#include <nlohmann/json.hpp>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/api_events.hpp"
#include "core/voice_requests.hpp"

namespace quavora::app {

class AppHandle;

// Time limits and bounds of the local control API; tests shrink them.
struct LocalApiLimits {
  std::chrono::milliseconds receive_timeout{5000};  // for the first byte of a request
  std::chrono::milliseconds head_timeout{5000};     // from that byte to the end of the head
  std::chrono::milliseconds body_timeout{5000};     // for the whole body
  std::chrono::milliseconds worker_idle{10000};     // a connection thread left without a connection ends
  std::chrono::milliseconds send_timeout{10000};    // an event stream whose socket takes nothing this long ends
  std::chrono::milliseconds keepalive{15000};       // quiet event stream: a comment after this
  std::chrono::milliseconds page_reply_wait{30000};     // forwarded sound and deletion requests
  std::chrono::milliseconds page_create_wait{180000};   // forwarded custom-voice creation
  std::chrono::milliseconds sample_address_timeout{30000};  // product API: a sample's download address
  std::uintmax_t audio_file_limit = 209715200;  // custom-voice audio, bytes
  std::uintmax_t image_file_limit = 20971520;   // custom-voice picture, bytes
  // Requests at once, from accept to reply; at the cap one whose head is incomplete is closed to
  // make room, and when every head is in the new one is answered 503.
  std::size_t max_connections = 256;
  std::size_t max_event_streams = 256;  // open /v1/events streams, counted apart from the requests
  std::uint16_t default_port = 19470;               // for an apiPort that is missing or not 1-65535
  // A port another program holds is tried again after the first wait, each wait twice the last,
  // up to the longest, until it is free or the settings change.
  std::chrono::milliseconds port_retry_first{1000};
  std::chrono::milliseconds port_retry_longest{30000};
};

// The voice-changer operations the local API's routes drive, on the requests' records. Set by the
// composition root; an unset operation fails with a text (answered 500).
struct LocalApiEngine {
  using Reply = std::expected<nlohmann::json, std::string>;
  template <class Request>
  using Operation = std::function<Reply(AppHandle&, const Request&)>;
  Operation<StartRequest> start;  // start the voice changer
  std::function<Reply(AppHandle&)> stop;
  Operation<SetVoiceRequest> set_voice;
  Operation<SetEffectRequest> set_effect;
  Operation<AudioDevicesRequest> set_audio_devices;  // from the whole voice configuration
  Operation<MonitoringRequest> set_monitoring;
  // The published voice-changer state ({state, message, startedAt, updatedAt, ...}); unset: the
  // state engine control has published.
  std::function<nlohmann::json(AppHandle&)> status;
  // The smoothed end-to-end latency of the current run in milliseconds, when known.
  std::function<std::optional<double>(AppHandle&)> smoothed_latency_ms;
};

// A wake-up a thread can wait for beside its sockets: an eventfd, readable from the first signal on.
class WakeEvent {
 public:
  WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
  }
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  int fd() const { return fd_; }  // -1 when none could be made
  void signal() const {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

// The local API server: listening, or waiting for its port to be free.
struct LocalApiServer {
  std::string api_key;
  std::thread accept_thread;
  std::uint16_t port = 0;
  std::shared_ptr<const WakeEvent> stop;  // ends the accept thread's wait
  std::shared_ptr<const std::atomic<bool>> listening;  // false while it waits for the port
};

// The local control API: its generation counter and, once started, its server.
struct NativeApiState {
  NativeApiState() = default;
  NativeApiState(const NativeApiState&) = delete;
  NativeApiState& operator=(const NativeApiState&) = delete;
  // Ends the accept loop; connections still open end on their own.
  ~NativeApiState() {
    std::lock_guard lock(server_mutex);
    generation.fetch_add(1);
    if (server && server->stop) server->stop->signal();
    if (server && server->accept_thread.joinable()) server->accept_thread.join();
  }

  std::atomic<std::uint64_t> generation{0};
  std::mutex server_mutex;
  std::optional<LocalApiServer> server;  // guarded by server_mutex
  // The event stream's broadcast, connected here at start-up before any command runs; while
  // unset, published events reach nobody.
  ApiEventPublisher publish_event;
  LocalApiLimits limits;
  LocalApiEngine engine;
  // The product's REST API and content delivery network (the deployment's; tests point them at
  // loopback).
  std::string product_api_base = "https://api.quavora.app";
  std::string content_delivery_base = "https://cdn.quavora.app";
  std::atomic<std::size_t> open_connections{0};
};

}  // namespace quavora::app
