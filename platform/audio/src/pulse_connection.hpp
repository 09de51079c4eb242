#pragma once
// One connection to the audio server: a threaded main loop and a context, the lock every call
// from another thread holds, and synchronous waits over the server's asynchronous requests.
#include <pulse/pulseaudio.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/platform/audio.hpp"

namespace quavora::audio::pulse {

// What one sink or source reports, as far as the host uses it.
struct DeviceFacts {
  Direction direction = Direction::output;  // sinks play, sources record
  std::uint32_t index = PA_INVALID_INDEX;   // the server's index, while the device lives
  std::string name;                         // the server's device name: our UID
  std::string description;                  // what people see: our device name
  pa_sample_spec spec{};
  pa_channel_map map{};
  std::uint32_t owner_module = PA_INVALID_INDEX;
  std::string monitor_source;  // sinks: the source that records what they play
  std::uint32_t monitor_index = PA_INVALID_INDEX;  // and its index
  // Sinks: whether the latency the sink reports of its own passes before its audio goes on. A
  // sound card's does, and so does a PulseAudio null sink's, which renders on its own clock; a
  // virtual sink of PipeWire's pulse server reports its graph's delay, while its monitor already
  // carries what it renders.
  bool sink_latency_heard = true;
  bool pipewire = false;  // served by PipeWire's pulse server
};

// A stream that records a source (a source output), as far as a change of the default needs it.
struct Recorder {
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t source = PA_INVALID_INDEX;  // the index of the source it records
  // The device its program asked for, where the server tells (PipeWire's target.object, a name or
  // an index); empty where it does not (PulseAudio never does).
  std::string target;
};

class Connection {
 public:
  // Connects to `server` (libpulse's address syntax, e.g. "unix:/run/user/1000/pulse/native"), or
  // to the server the environment names when empty. Never starts a server.
  static std::expected<std::shared_ptr<Connection>, std::string> open(std::string_view server);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The main-loop lock. Taken only off the main-loop thread, whose callbacks already hold it.
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };
  Lock lock() const { return Lock(loop_); }

  pa_threaded_mainloop* loop() const { return loop_; }

  // The data callbacks of this connection's streams run on the main-loop thread: before the
  // first stream, it asks for real-time scheduling (directly, else from RTKit), so that a busy
  // machine does not leave the server without audio. Once per connection; without the lock.
  void ask_realtime();
  pa_context* context() const { return context_; }

  // The rest runs with the lock held.
  bool alive() const;
  // The context's last error as the server library words it.
  std::string error_text() const;
  // Waits until `done()` holds or the connection is gone; false when it is gone first.
  bool wait_until(const std::function<bool()>& done) const;
  // Waits until the operation completes and releases it; false when it failed or was cancelled.
  bool wait(pa_operation* operation) const;
  // Runs on the main-loop thread once the connection is lost (not when it is closed).
  void set_lost_callback(std::function<void()> on_lost) { on_lost_ = std::move(on_lost); }

  // Calls `on_removed` on the main-loop thread when the sink (output) or source (input) with this
  // index goes; returns the key that ends it. PipeWire leaves a stream whose device was removed
  // connected and silent, so a stream learns of it here.
  std::expected<std::uint64_t, std::string> watch_removal(Direction direction, std::uint32_t index,
                                                          std::function<void()> on_removed);
  void end_removal_watch(std::uint64_t key);

  // Sinks (output) or sources (input; monitors of sinks left out) in the server's order.
  std::expected<std::vector<DeviceFacts>, std::string> list(Direction direction) const;
  // The device of that direction and name; empty when there is none (or it is a monitor).
  std::expected<std::optional<DeviceFacts>, std::string> find(Direction direction, std::string_view name) const;
  // Every recording stream of the server.
  std::expected<std::vector<Recorder>, std::string> recorders() const;
  // Whether the recording stream is still there (one being moved may be missing from the list).
  std::expected<bool, std::string> recorder_exists(std::uint32_t index) const;
  // Moves a recording stream to the source of that name (a sink's monitor too). A stream that
  // ended meanwhile is no failure.
  std::expected<void, std::string> move_recorder(std::uint32_t index, const std::string& source) const;
  // The server's default sink or source name; empty when it has none.
  std::expected<std::string, std::string> default_name(Direction direction) const;
  // Starts a request that answers success or failure (`start` passes the callback and its data
  // on) and waits for the answer.
  std::expected<void, std::string> run(
      const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start) const;

 private:
  Connection() = default;
  static void on_state(pa_context* context, void* self);

  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);

  struct RemovalWatch {
    std::uint64_t key;
    pa_subscription_event_type_t facility;
    std::uint32_t index;
    std::function<void()> on_removed;
  };

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<pid_t> loop_thread_{0};  // recorded by the main-loop thread once connected
  std::once_flag realtime_;
  bool closing_ = false;
  std::function<void()> on_lost_;
  // Under the main-loop lock.
  bool subscribed_ = false;
  std::uint64_t next_watch_ = 1;
  std::vector<RemovalWatch> removal_watches_;
};

// The text of a server error code.
std::string error_text(int code);

}  // namespace quavora::audio::pulse
