#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/native_api_state.hpp"
#include "quavora/common/named_thread.hpp"
#include "services/api_broadcast.hpp"
#include "services/local_api_connection.hpp"

namespace quavora::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kKeepalive = ": keepalive\n\n";

nlohmann::json first_status(AppHandle& app) {
  nlohmann::json status = api_status_view(app, voice_transform_status(app));
  // The stream opens whatever the store can give; unreadable values count as unset.
  const auto voice = read_selected_voice_id(app).value_or(std::nullopt);
  status["voiceId"] = voice ? nlohmann::json(*voice) : nlohmann::json(nullptr);
  const StoredVoiceSettings settings =
      read_stored_voice_settings(read_store_json(app, "quavora-voice-config-v1").value_or(nullptr));
  status["qualityMode"] = settings.quality_mode;
  status["monitorEnabled"] = settings.monitor_enabled;
  return status;
}


// One thread writes every open event stream, as an event loop does: it wakes when events are
// published, when a full socket can take more, or at a stream's next keep-alive or send limit,
// and writes each stream what it holds in one write. A stream's connection thread waits until
// the writer has ended it, then closes the connection as any other.
class StreamWriter {
 public:
  StreamWriter() {
    api_subscribers().set_published_hook([this] { wake(); });
  }

  // Writes the stream until it ends: its server stopped or changed, its queue was dropped for
  // falling behind (what was queued is written first), or a write failed or stalled for
  // `send_timeout`. The socket must be non-blocking.
  void run(int socket, Receiver<ApiEvent> queue, const std::shared_ptr<NativeApiState>& state,
           std::uint64_t generation) {
    auto stream = std::make_shared<Stream>(socket, std::move(queue), state, generation);
    std::unique_lock lock(mutex_);
    if (!started_) {
      auto thread = NamedThread::spawn("quavora-api-events", [this] { loop(); });
      if (!thread) return;
      thread->detach();  // the writer serves the process to its end
      started_ = true;
    }
    streams_.push_back(stream);
    lock.unlock();
    wake();
    lock.lock();
    ended_.wait(lock, [&] { return stream->ended; });
  }

  void wake() {
    if (!signalled_.exchange(true)) wake_.signal();
  }

 private:
  struct Frame {
    std::optional<ApiEvent> event;  // none: a keep-alive comment
    std::string_view text;
  };
  struct Stream {
    Stream(int fd, Receiver<ApiEvent> events, std::shared_ptr<NativeApiState> api, std::uint64_t server)
        : socket(fd), queue(std::move(events)), state(std::move(api)), generation(server) {}
    int socket;
    Receiver<ApiEvent> queue;
    std::shared_ptr<NativeApiState> state;
    std::uint64_t generation;
    std::deque<Frame> pending;  // at most the queue's bound (and a keep-alive)
    std::size_t written = 0;    // of the first pending frame
    bool dropped = false;       // the queue was closed
    Clock::time_point last_write = Clock::now();
    Clock::time_point last_progress = Clock::now();
    bool ended = false;
  };

  void loop() {
    std::vector<pollfd> waits;
    for (;;) {
      waits.assign(1, pollfd{.fd = wake_.fd(), .events = POLLIN, .revents = 0});
      std::optional<Clock::time_point> next;  // the nearest keep-alive or send limit
      {
        std::lock_guard lock(mutex_);
        for (const auto& stream : streams_) {
          const auto& limits = stream->state->limits;
          auto deadline = stream->last_write + limits.keepalive;
          if (!stream->pending.empty()) {
            deadline = std::min(deadline, stream->last_progress + limits.send_timeout);
            waits.push_back({.fd = stream->socket, .events = POLLOUT, .revents = 0});
          }
          next = next ? std::min(*next, deadline) : deadline;
        }
      }
      const int timeout =
          next ? static_cast<int>(std::clamp<long long>(
                     std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count(), 0, INT_MAX))
               : -1;
      (void)::poll(waits.data(), waits.size(), timeout);
      if (waits[0].revents & POLLIN) {
        // Taken before the flag is cleared: a wake-up after the clearing writes the event again.
        std::uint64_t count = 0;
        (void)!::read(wake_.fd(), &count, sizeof count);
        signalled_.store(false);
      }
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      const auto before = streams_.size();
      std::erase_if(streams_, [&](const std::shared_ptr<Stream>& stream) { return stream->ended = serve(*stream, now); });
      if (streams_.size() != before) ended_.notify_all();
    }
  }

  // Takes what the stream's queue holds, writes what is pending; true when the stream ends.
  static bool serve(Stream& s, Clock::time_point now) {
    while (!s.dropped && s.pending.size() < kApiSubscriberQueue) {
      auto event = s.queue.try_recv();
      if (!event) {
        s.dropped = event.error() == RecvError::disconnected;
        break;
      }
      const std::string_view text = event->frame();
      s.pending.push_back(Frame{std::move(*event), text});
    }
    const auto& limits = s.state->limits;
    if (s.pending.empty() && now - s.last_write >= limits.keepalive) s.pending.push_back(Frame{std::nullopt, kKeepalive});
    if (!s.pending.empty() && !flush(s, now)) return true;
    if (!s.pending.empty() && now - s.last_progress >= limits.send_timeout) return true;
    if (s.state->generation.load() != s.generation) return true;
    return s.dropped && s.pending.empty();
  }

  // Writes the pending frames in one write, as far as the socket takes them; false on failure.
  static bool flush(Stream& s, Clock::time_point now) {
    iovec parts[kApiSubscriberQueue + 1];
    std::size_t count = 0;
    for (const Frame& frame : s.pending) {
      if (count == std::size(parts)) break;
      const std::string_view text = count == 0 ? frame.text.substr(s.written) : frame.text;
      parts[count++] = {.iov_base = const_cast<char*>(text.data()), .iov_len = text.size()};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t wrote = ::sendmsg(s.socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (wrote > 0) s.last_write = s.last_progress = now;
    auto left = static_cast<std::size_t>(wrote);
    while (!s.pending.empty() && left >= s.pending.front().text.size() - s.written) {
      left -= s.pending.front().text.size() - s.written;
      s.pending.pop_front();
      s.written = 0;
    }
    s.written += left;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::shared_ptr<Stream>> streams_;
  const WakeEvent wake_;
  std::atomic<bool> signalled_{false};
  bool started_ = false;
};

StreamWriter& stream_writer() {
  // Never destroyed: its thread serves streams until the process ends.
  static StreamWriter* const writer = new StreamWriter;
  return *writer;
}

}  // namespace

RouteResult serve_event_stream(ApiConnection& c) {
  if (!c.table->become_stream(c.socket)) {
    write_json_response(c.socket, 503, {{"error", "Too many event streams."}});
    return {};
  }
  StreamWriter& writer = stream_writer();  // made before the first subscriber: publications wake it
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
  // What was published meanwhile waits in the queue for the writer.
  const int flags = ::fcntl(c.socket, F_GETFL);
  if (flags < 0 || ::fcntl(c.socket, F_SETFL, flags | O_NONBLOCK) != 0) return {};
  writer.run(c.socket, std::move(queue), c.state, c.generation);
  return {};
}

}  // namespace quavora::app
