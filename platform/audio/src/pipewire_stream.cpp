#include "pipewire_stream.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "quavora/common/log.hpp"

namespace quavora::audio::pipewire {
namespace {

// The quantum asked for at least: a graph cycle under about 5 ms wakes every node of the graph
// so often that a busy machine misses cycles. The server rounds a quantum down to a power of two
// (240 frames run as 128): what is asked for is that power of two, but never below the one at or
// above the floor.
constexpr std::uint32_t kFloorUs = 5'000;
// How long the server may take to list its nodes and to set a stream up.
constexpr std::int64_t kSetUpNs = 3'000'000'000;

std::uint32_t spa_position(pa_channel_position_t position) {
  switch (position) {
    case PA_CHANNEL_POSITION_MONO: return SPA_AUDIO_CHANNEL_MONO;
    case PA_CHANNEL_POSITION_FRONT_LEFT: return SPA_AUDIO_CHANNEL_FL;
    case PA_CHANNEL_POSITION_FRONT_RIGHT: return SPA_AUDIO_CHANNEL_FR;
    case PA_CHANNEL_POSITION_FRONT_CENTER: return SPA_AUDIO_CHANNEL_FC;
    case PA_CHANNEL_POSITION_REAR_CENTER: return SPA_AUDIO_CHANNEL_RC;
    case PA_CHANNEL_POSITION_REAR_LEFT: return SPA_AUDIO_CHANNEL_RL;
    case PA_CHANNEL_POSITION_REAR_RIGHT: return SPA_AUDIO_CHANNEL_RR;
    case PA_CHANNEL_POSITION_LFE: return SPA_AUDIO_CHANNEL_LFE;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return SPA_AUDIO_CHANNEL_FLC;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return SPA_AUDIO_CHANNEL_FRC;
    case PA_CHANNEL_POSITION_SIDE_LEFT: return SPA_AUDIO_CHANNEL_SL;
    case PA_CHANNEL_POSITION_SIDE_RIGHT: return SPA_AUDIO_CHANNEL_SR;
    default: return SPA_AUDIO_CHANNEL_UNKNOWN;
  }
}

bool is_device_class(std::string_view media_class, Direction direction) {
  const std::string_view wanted = direction == Direction::output ? "Audio/Sink" : "Audio/Source";
  return media_class.starts_with(wanted) || media_class == "Audio/Duplex";
}

// The delay the stream's time report gives, in nanoseconds: to the device for playback, from it
// for recording, resampler included.
std::optional<std::int64_t> delay_ns(pw_stream* stream) {
  pw_time time{};
  if (pw_stream_get_time_n(stream, &time, sizeof time) != 0 || time.rate.denom == 0) return std::nullopt;
  const auto ticks = time.delay + static_cast<std::int64_t>(time.buffered);
  return ticks * 1'000'000'000 * time.rate.num / time.rate.denom;
}

class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace

struct PipeWireStream::Impl {
  Direction direction = Direction::output;
  std::string node_name;
  std::string device_name;
  std::uint32_t rate = 0;
  std::size_t frame_bytes = 0;
  std::uint32_t quantum = 0;
  std::optional<std::uint32_t> asked;
  InputCallback on_input;
  OutputCallback on_output;
  ErrorCallback on_error;

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  spa_hook core_listener{};
  spa_hook registry_listener{};
  spa_hook stream_listener{};

  // On the loop thread or under its lock.
  int sync_seq = -1;
  bool synced = false;
  std::uint32_t node_id = SPA_ID_INVALID;
  bool set_up = false;  // the stream reached paused or streaming once
  bool playing = false;
  bool failed = false;
  StreamError failure;
  // Read in the graph's cycle.
  std::atomic<bool> silenced{false};
  std::atomic<std::uint64_t> underruns{0};  // output cycles without a free buffer

  ~Impl() {
    if (loop == nullptr) return;
    {
      LoopLock held(loop);
      // Nothing is reported of the stream's own end. Destroying the stream takes its node out of
      // the graph: no callback of it runs any more.
      if (stream_listener.cb.funcs != nullptr) spa_hook_remove(&stream_listener);
      if (registry_listener.cb.funcs != nullptr) spa_hook_remove(&registry_listener);
      if (core_listener.cb.funcs != nullptr) spa_hook_remove(&core_listener);
      if (stream != nullptr) pw_stream_destroy(stream);
      if (registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
      if (core != nullptr) pw_core_disconnect(core);
    }
    pw_thread_loop_stop(loop);
    if (context != nullptr) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
  }

  // Waits (the lock held) until `done()` holds or the set-up time has passed.
  template <class Done>
  bool wait_until(Done done) {
    timespec deadline{};
    pw_thread_loop_get_time(loop, &deadline, kSetUpNs);
    while (!done()) {
      if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) return done();
    }
    return true;
  }

  // Ends the stream; on the loop thread.
  void fail(StreamError error) {
    if (!failed) {
      failed = true;
      failure = std::move(error);
      silenced.store(true, std::memory_order_release);
      if (playing && on_error) on_error(failure);
    }
    pw_thread_loop_signal(loop, false);
  }

  std::string granted_text() const {
    char text[200];
    std::snprintf(text, sizeof text, "%s stream on %s: PipeWire quantum %u frames (%.1f ms) asked for %s",
                  direction == Direction::output ? "output" : "input", device_name.c_str(), quantum,
                  static_cast<double>(quantum) * 1000.0 / rate,
                  asked ? (std::to_string(*asked) + " frames").c_str() : "the server's default");
    return text;
  }

  static void on_core_done(void* self, std::uint32_t id, int seq) {
    auto& s = *static_cast<Impl*>(self);
    if (id == PW_ID_CORE && seq == s.sync_seq) s.synced = true;
    pw_thread_loop_signal(s.loop, false);
  }

  static void on_core_error(void* self, std::uint32_t id, int, int res, const char*) {
    auto& s = *static_cast<Impl*>(self);
    // The connection is gone: the server stopped.
    if (id == PW_ID_CORE && res == -EPIPE) s.fail({StreamErrorKind::device_lost, std::string(kDeviceNotAvailableText)});
  }

  static void on_global(void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* props) {
    auto& s = *static_cast<Impl*>(self);
    if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    const char* media_class = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (name != nullptr && media_class != nullptr && s.node_name == name &&
        is_device_class(media_class, s.direction) && s.node_id == SPA_ID_INVALID) {
      s.node_id = id;
    }
  }

  static void on_global_remove(void* self, std::uint32_t id) {
    auto& s = *static_cast<Impl*>(self);
    if (id == s.node_id) s.fail({StreamErrorKind::device_lost, std::string(kDeviceNotAvailableText)});
  }

  static void on_state(void* self, pw_stream_state, pw_stream_state state, const char* error) {
    auto& s = *static_cast<Impl*>(self);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) s.set_up = true;
    if (state == PW_STREAM_STATE_ERROR) {
      s.fail({StreamErrorKind::other, error != nullptr ? error : "The PipeWire stream failed."});
    } else if (state == PW_STREAM_STATE_UNCONNECTED && s.set_up) {
      s.fail({StreamErrorKind::device_lost, std::string(kDeviceNotAvailableText)});
    }
    pw_thread_loop_signal(s.loop, false);
  }

  // The graph's cycle.
  static void on_process(void* self) {
    auto& s = *static_cast<Impl*>(self);
    pw_buffer* buffer = pw_stream_dequeue_buffer(s.stream);
    if (buffer == nullptr) {
      if (s.direction == Direction::output) s.underruns.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr) {
      pw_stream_queue_buffer(s.stream, buffer);
      return;
    }
    const bool live = !s.silenced.load(std::memory_order_acquire);
    if (s.direction == Direction::output) {
      const std::size_t room = data.maxsize / s.frame_bytes;
      const std::size_t frames = buffer->requested != 0 ? std::min<std::size_t>(buffer->requested, room) : room;
      const std::size_t bytes = frames * s.frame_bytes;
      std::memset(data.data, 0, bytes);
      if (live && s.on_output) {
        OutputTimestamps stamps;
        stamps.callback = StreamInstant::now();
        if (const auto delay = delay_ns(s.stream)) stamps.playback = StreamInstant{stamps.callback->ns + *delay};
        s.on_output(std::span<float>(static_cast<float*>(data.data), bytes / sizeof(float)), stamps);
      }
      data.chunk->offset = 0;
      data.chunk->stride = static_cast<std::int32_t>(s.frame_bytes);
      data.chunk->size = static_cast<std::uint32_t>(bytes);
    } else if (live && s.on_input) {
      const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
      std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
      size -= size % static_cast<std::uint32_t>(s.frame_bytes);
      if (size > 0) {
        InputTimestamps stamps;
        stamps.callback = StreamInstant::now();
        if (const auto delay = delay_ns(s.stream)) {
          stamps.capture = StreamInstant{stamps.callback->ns - std::max<std::int64_t>(*delay, 0)};
        }
        const auto* samples = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(data.data) + offset);
        s.on_input(std::span<const float>(samples, size / sizeof(float)), stamps);
      }
    }
    pw_stream_queue_buffer(s.stream, buffer);
  }
};

namespace {

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.done = &PipeWireStream::Impl::on_core_done;
  events.error = &PipeWireStream::Impl::on_core_error;
  return events;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = &PipeWireStream::Impl::on_global;
  events.global_remove = &PipeWireStream::Impl::on_global_remove;
  return events;
}();

const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = &PipeWireStream::Impl::on_state;
  events.process = &PipeWireStream::Impl::on_process;
  return events;
}();

}  // namespace

PipeWireStream::PipeWireStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::uint64_t PipeWireStream::underruns() const { return impl_->underruns.load(std::memory_order_relaxed); }

PipeWireStream::~PipeWireStream() = default;

std::expected<std::unique_ptr<PipeWireStream>, std::string> PipeWireStream::build(const std::string& remote,
                                                                                 const pulse::DeviceFacts& device,
                                                                                 const StreamConfig& config,
                                                                                 InputCallback& on_input,
                                                                                 OutputCallback& on_output,
                                                                                 ErrorCallback& on_error) {
  if (config.sample_format != SampleFormat::f32 || config.channels == 0 || config.channels > SPA_AUDIO_MAX_CHANNELS ||
      config.sample_rate == 0 || config.buffer_size.fixed_frames == 0u) {
    return std::unexpected(std::string(kConfigNotSupportedText));
  }
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

  auto impl = std::make_unique<Impl>();
  impl->direction = device.direction;
  impl->node_name = device.name;
  impl->device_name = device.description;
  impl->rate = config.sample_rate;
  impl->frame_bytes = sizeof(float) * config.channels;
  impl->asked = config.buffer_size.fixed_frames;
  // The graph's quantum: the asked buffer as a power of two, at least the floor; the server's
  // default otherwise.
  if (impl->asked) {
    const auto floor = static_cast<std::uint32_t>(std::uint64_t{kFloorUs} * config.sample_rate / 1'000'000);
    impl->quantum = std::max(std::bit_floor(*impl->asked), std::bit_ceil(floor));
  }
  // Built (and on failure destroyed) in the order the destructor undoes.
  auto stream = std::unique_ptr<PipeWireStream>(new PipeWireStream(std::move(impl)));
  Impl& s = *stream->impl_;
  const auto failed = [](std::string_view what) {
    return std::unexpected("PipeWire: " + std::string(what) + " (" + std::strerror(errno) + ")");
  };

  s.loop = pw_thread_loop_new("quavora-pipewire", nullptr);
  if (s.loop == nullptr) return failed("no main loop");
  // The client configuration that loads the real-time module, for the graph thread.
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop),
                             pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (s.context == nullptr) return failed("no context");
  if (pw_thread_loop_start(s.loop) < 0) return failed("the main loop did not start");

  LoopLock held(s.loop);
  s.core = pw_context_connect(s.context,
                              remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr), 0);
  if (s.core == nullptr) return failed("no server answers");
  pw_core_add_listener(s.core, &s.core_listener, &kCoreEvents, &s);
  s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
  if (s.registry == nullptr) return failed("no registry");
  pw_registry_add_listener(s.registry, &s.registry_listener, &kRegistryEvents, &s);
  // Once the server has answered this, it has listed every node it had.
  s.sync_seq = pw_core_sync(s.core, PW_ID_CORE, 0);
  if (!s.wait_until([&] { return s.synced || s.failed; }) || s.failed) return std::unexpected("PipeWire: no answer");
  if (s.node_id == SPA_ID_INVALID) return std::unexpected("PipeWire has no node \"" + s.node_name + "\"");

  const bool output = s.direction == Direction::output;
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, output ? "Playback" : "Capture", PW_KEY_APP_NAME, "Quavora",
      PW_KEY_NODE_NAME, output ? "quavora-output" : "quavora-input", PW_KEY_NODE_DESCRIPTION,
      output ? "Quavora output" : "Quavora input", PW_KEY_TARGET_OBJECT, s.node_name.c_str(),
      // The device goes with the stream: a removed device ends it instead of moving it elsewhere.
      PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  if (s.quantum != 0) pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", s.quantum, s.rate);
  s.stream = pw_stream_new(s.core, output ? "Quavora output" : "Quavora input", props);
  if (s.stream == nullptr) return failed("no stream");
  pw_stream_add_listener(s.stream, &s.stream_listener, &kStreamEvents, &s);

  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = s.rate;
  info.channels = config.channels;
  pa_channel_map map = device.map;
  if (map.channels != config.channels) pa_channel_map_init_extend(&map, config.channels, PA_CHANNEL_MAP_DEFAULT);
  for (std::uint16_t c = 0; c < config.channels; ++c) {
    info.position[c] = spa_position(map.map[c]);
    if (info.position[c] == SPA_AUDIO_CHANNEL_UNKNOWN) info.flags |= SPA_AUDIO_FLAG_UNPOSITIONED;
  }
  std::uint8_t pod[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, pod, sizeof pod);
  const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                                  PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                                                  PW_STREAM_FLAG_DONT_RECONNECT);
  if (pw_stream_connect(s.stream, output ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    return failed("the stream did not connect");
  }
  if (!s.wait_until([&] { return s.set_up || s.failed; })) return std::unexpected("PipeWire: the stream was not set up");
  if (s.failed) return std::unexpected(s.failure.text);
  // Inactive until play(), so no callback runs before these are in place.
  s.on_input = std::move(on_input);
  s.on_output = std::move(on_output);
  s.on_error = std::move(on_error);
  return stream;
}

std::expected<void, std::string> PipeWireStream::play() {
  std::string granted;
  {
    Impl& s = *impl_;
    LoopLock held(s.loop);
    if (s.failed) return std::unexpected(s.failure.text);
    if (s.playing) return {};
    // Each stream has a connection of its own: a device the server removed may be known elsewhere
    // (to another stream, to the pulse server) before this connection has read of it. The answer
    // to a sync comes after every event the server sent before, the node's removal among them.
    s.synced = false;
    s.sync_seq = pw_core_sync(s.core, PW_ID_CORE, 0);
    if (s.sync_seq < 0) return std::unexpected(spa_strerror(s.sync_seq));
    const bool answered = s.wait_until([&] { return s.synced || s.failed; });
    if (s.failed) return std::unexpected(s.failure.text);
    if (!answered) return std::unexpected("PipeWire: no answer");
    if (const int res = pw_stream_set_active(s.stream, true); res < 0) return std::unexpected(spa_strerror(res));
    // Set only now: a failure while starting is play()'s to report, not the error callback's.
    s.playing = true;
    granted = s.granted_text();
  }
  log::line(granted);
  return {};
}

std::string remote_for(std::string_view pulse_server) {
  constexpr std::string_view prefix = "unix:";
  constexpr std::string_view suffix = "/pulse/native";
  if (!pulse_server.starts_with(prefix) || !pulse_server.ends_with(suffix)) return {};
  const std::string_view dir = pulse_server.substr(prefix.size(), pulse_server.size() - prefix.size() - suffix.size());
  std::string socket = std::string(dir) + "/pipewire-0";
  std::error_code error;
  return std::filesystem::is_socket(socket, error) ? socket : std::string();
}

}  // namespace quavora::audio::pipewire
