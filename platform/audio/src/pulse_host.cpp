// The audio server's sinks and sources as the host's devices.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "pipewire_stream.hpp"
#include "pulse_connection.hpp"
#include "pulse_stream.hpp"
#include "quavora/common/log.hpp"
#include "quavora/platform/audio_pulse.hpp"

namespace quavora::audio {
namespace pulse {
namespace {

std::string_view word(Direction direction) { return direction == Direction::input ? "input" : "output"; }

SampleFormat format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      return SampleFormat::u8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::i16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
      return SampleFormat::i24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::i32;
    default:
      return SampleFormat::f32;
  }
}

class Watch final : public DeviceWatch {
 public:
  Watch(std::shared_ptr<Connection> connection, std::function<void()> on_change)
      : connection_(std::move(connection)), on_change_(std::move(on_change)) {}

  ~Watch() override {
    const auto held = connection_->lock();
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    connection_->set_lost_callback(nullptr);
  }

  std::expected<void, std::string> start() {
    const auto held = connection_->lock();
    pa_context* context = connection_->context();
    pa_context_set_subscribe_callback(context, &Watch::on_event, this);
    connection_->set_lost_callback([this] { on_change_(); });
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    return connection_->run(
        [&](pa_context_success_cb_t done, void* data) { return pa_context_subscribe(context, mask, done, data); });
  }

 private:
  static void on_event(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Devices come and go; a changed device (its volume, its state) is not a change of the set.
    const bool device = (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
                        kind != PA_SUBSCRIPTION_EVENT_CHANGE;
    const bool defaults = facility == PA_SUBSCRIPTION_EVENT_SERVER;
    if (device || defaults) static_cast<Watch*>(self)->on_change_();
  }

  const std::shared_ptr<Connection> connection_;
  const std::function<void()> on_change_;
};

// The PipeWire socket for streams on devices of a PipeWire server reached at `server` (empty: the
// environment's): the one beside its pulse socket, or PipeWire's default when no address is named
// at all. None when the pulse server is reached elsewhere, so that no other PipeWire is taken for it.
std::optional<std::string> pipewire_remote(const std::string& server) {
  const char* named = std::getenv("PULSE_SERVER");
  const std::string address = !server.empty() ? server : named != nullptr ? named : "";
  if (address.empty()) return std::string();
  std::string remote = pipewire::remote_for(address);
  if (remote.empty()) return std::nullopt;
  return remote;
}

// A device as found on the server now, with the connection that found it.
struct Found {
  std::shared_ptr<Connection> connection;
  DeviceFacts facts;
};

class Host final : public PulseHost {
 public:
  Host(std::string server, std::shared_ptr<Connection> connection)
      : server_(std::move(server)), connection_(std::move(connection)) {}

  std::expected<std::vector<DeviceId>, std::string> devices() override {
    auto connection = current();
    if (!connection) return std::unexpected(connection.error());
    std::vector<DeviceId> ids;
    const auto held = (*connection)->lock();
    for (const Direction direction : {Direction::output, Direction::input}) {
      auto listed = (*connection)->list(direction);
      if (!listed) return std::unexpected(listed.error());
      for (const DeviceFacts& device : *listed) ids.push_back(id_for(direction, device.name));
    }
    return ids;
  }

  std::expected<DeviceId, std::string> default_device(Direction direction) override {
    auto connection = current();
    if (!connection) return std::unexpected(connection.error());
    const auto held = (*connection)->lock();
    auto name = (*connection)->default_name(direction);
    if (!name) return std::unexpected(name.error());
    // A sink's monitor as the default source is no microphone of ours.
    std::expected<std::optional<DeviceFacts>, std::string> device = std::nullopt;
    if (!name->empty()) device = (*connection)->find(direction, *name);
    if (!device) return std::unexpected(device.error());
    if (!*device) return std::unexpected("There is no default " + std::string(word(direction)) + " device.");
    return id_for(direction, (*device)->name);
  }

  std::expected<void, std::string> set_default_device(Direction direction, DeviceId id) override {
    auto found = present(id);
    if (!found) return std::unexpected(found.error());
    if (found->facts.direction != direction) return std::unexpected(std::string(kInvalidArgumentText));
    const std::string& name = found->facts.name;
    {
      const auto held = found->connection->lock();
      pa_context* context = found->connection->context();
      auto set = found->connection->run([&](pa_context_success_cb_t done, void* data) {
        return direction == Direction::output ? pa_context_set_default_sink(context, name.c_str(), done, data)
                                              : pa_context_set_default_source(context, name.c_str(), done, data);
      });
      if (!set) return set;
    }
    // PipeWire's session manager makes the change a moment later: wait (2 s at most) until the
    // server reports it, so that the caller reads back what it set.
    for (int tries = 0; tries < 200; ++tries) {
      {
        const auto held = found->connection->lock();
        const auto current = found->connection->default_name(direction);
        if (!current || *current == name) return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  std::expected<std::vector<std::uint32_t>, std::string> recording_streams(DeviceId id) override {
    auto found = present(id);
    if (!found) return std::unexpected(found.error());
    const auto held = found->connection->lock();
    auto listed = found->connection->recorders();
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::uint32_t> streams;
    for (const Recorder& recorder : *listed) {
      if (recorder.source == found->facts.index) streams.push_back(recorder.index);
    }
    return streams;
  }

  std::expected<void, std::string> restore_default_input(DeviceId id,
                                                         std::span<const std::uint32_t> followers) override {
    auto found = present(id);
    if (!found) return std::unexpected(found.error());
    const Connection& connection = *found->connection;
    auto pinned = streams_to_pin(connection, followers);
    if (!pinned) return std::unexpected(pinned.error());
    // Each stream to pin records the virtual output's monitor, the microphone's own sound, while the
    // default moves; a stream moved to a device that is no default is the server's to keep there.
    if (auto moved = move_all(connection, pinned->streams, pinned->detour, pinned->detour_index); !moved) {
      return moved;
    }
    if (auto set = set_default_device(Direction::input, id); !set) return set;
    if (auto moved = move_all(connection, pinned->streams, std::string(kVirtualMicUid), pinned->microphone); !moved) {
      log::line("Recording streams stay on the virtual output's monitor: " + moved.error());
    }
    return {};
  }

  std::expected<DeviceId, std::string> device_for_uid(std::string_view uid) override {
    auto connection = current();
    if (!connection) return std::unexpected(connection.error());
    const auto held = (*connection)->lock();
    for (const Direction direction : {Direction::output, Direction::input}) {
      auto device = (*connection)->find(direction, uid);
      if (!device) return std::unexpected(device.error());
      if (*device) return id_for(direction, (*device)->name);
    }
    return std::unexpected("No audio device has the UID \"" + std::string(uid) + "\".");
  }

  std::expected<std::string, std::string> device_name(DeviceId id) override {
    auto found = present(id);
    if (!found) return std::unexpected(found.error());
    return std::move(found->facts.description);
  }

  std::expected<std::string, std::string> device_uid(DeviceId id) override {
    auto found = present(id);
    if (!found) return std::unexpected(found.error());
    return std::move(found->facts.name);
  }

  std::expected<SupportedStreamConfig, std::string> default_config(DeviceId id, Direction direction) override {
    auto found = present(id);
    if (!found) return std::unexpected(found.error());
    const DeviceFacts& device = found->facts;
    if (device.direction != direction) {
      return std::unexpected("The device has no " + std::string(word(direction)) + " streams.");
    }
    return SupportedStreamConfig{device.spec.channels, device.spec.rate, {}, format_of(device.spec.format)};
  }

  // The device's own format at its own rate, and Float32 at any rate the server converts to.
  std::expected<std::vector<SupportedConfigRange>, std::string> supported_configs(DeviceId id,
                                                                                Direction direction) override {
    auto found = present(id);
    if (!found) return std::unexpected(found.error());
    const DeviceFacts& device = found->facts;
    std::vector<SupportedConfigRange> ranges;
    if (device.direction != direction) return ranges;
    const SampleFormat native = format_of(device.spec.format);
    if (native != SampleFormat::f32) {
      ranges.push_back({device.spec.channels, device.spec.rate, device.spec.rate, {}, native});
    }
    ranges.push_back({device.spec.channels, 1, PA_RATE_MAX, {}, SampleFormat::f32});
    return ranges;
  }

  std::expected<std::unique_ptr<Stream>, std::string> build_input_stream(DeviceId id, const StreamConfig& config,
                                                                         InputCallback on_data,
                                                                         ErrorCallback on_error) override {
    return build(id, Direction::input, config, std::move(on_data), nullptr, std::move(on_error));
  }

  std::expected<std::unique_ptr<Stream>, std::string> build_output_stream(DeviceId id, const StreamConfig& config,
                                                                          OutputCallback on_data,
                                                                          ErrorCallback on_error) override {
    return build(id, Direction::output, config, nullptr, std::move(on_data), std::move(on_error));
  }

  const std::string& server() const override { return server_; }

  std::expected<std::unique_ptr<DeviceWatch>, std::string> watch_devices(std::function<void()> on_change) override {
    auto connection = Connection::open(server_);
    if (!connection) return std::unexpected(connection.error());
    auto watch = std::make_unique<Watch>(std::move(*connection), std::move(on_change));
    if (auto started = watch->start(); !started) return std::unexpected(started.error());
    return watch;
  }

 private:
  // The open connection; a lost one (the server restarted) is replaced.
  std::expected<std::shared_ptr<Connection>, std::string> current() {
    std::lock_guard guard(connection_mutex_);
    if (connection_) {
      const auto held = connection_->lock();
      if (connection_->alive()) return connection_;
    }
    auto opened = Connection::open(server_);
    if (!opened) return std::unexpected(opened.error());
    connection_ = std::move(*opened);
    return connection_;
  }

  std::expected<Found, std::string> present(DeviceId id) {
    std::optional<std::pair<Direction, std::string>> key;
    {
      std::lock_guard guard(ids_mutex_);
      if (id >= 1 && id <= keys_.size()) key = keys_[id - 1];
    }
    if (!key) return std::unexpected(std::string(kDeviceNotAvailableText));
    auto connection = current();
    if (!connection) return std::unexpected(connection.error());
    const auto held = (*connection)->lock();
    auto device = (*connection)->find(key->first, key->second);
    if (!device) return std::unexpected(device.error());
    if (!*device) return std::unexpected(std::string(kDeviceNotAvailableText));
    return Found{*connection, std::move(**device)};
  }

  struct Pinned {
    std::vector<std::uint32_t> streams;
    std::string detour;  // the virtual output's monitor
    std::uint32_t detour_index = PA_INVALID_INDEX;
    std::uint32_t microphone = PA_INVALID_INDEX;  // the virtual microphone's index
  };

  // The streams on the virtual microphone, while it is the default, that must stay there: on
  // PipeWire those whose program named it, elsewhere all but the followers.
  static std::expected<Pinned, std::string> streams_to_pin(const Connection& connection,
                                                           std::span<const std::uint32_t> followers) {
    const auto held = connection.lock();
    Pinned pinned;
    const auto current = connection.default_name(Direction::input);
    if (!current) return std::unexpected(current.error());
    if (*current != kVirtualMicUid) return pinned;
    const auto microphone = connection.find(Direction::input, kVirtualMicUid);
    if (!microphone) return std::unexpected(microphone.error());
    const auto output = connection.find(Direction::output, kVirtualOutputUid);
    if (!output) return std::unexpected(output.error());
    if (!*microphone || !*output || (*output)->monitor_source.empty()) return pinned;
    const auto listed = connection.recorders();
    if (!listed) return std::unexpected(listed.error());
    const DeviceFacts& mic = **microphone;
    for (const Recorder& recorder : *listed) {
      if (recorder.source != mic.index) continue;
      const bool chose = mic.pipewire ? recorder.target == mic.name || recorder.target == std::to_string(mic.index)
                                      : std::ranges::find(followers, recorder.index) == followers.end();
      if (chose) pinned.streams.push_back(recorder.index);
    }
    pinned.detour = (*output)->monitor_source;
    pinned.detour_index = (*output)->monitor_index;
    pinned.microphone = mic.index;
    return pinned;
  }

  // Moves the streams to the source `name` (index `index`) and waits (5 s at most) until each has
  // been on it, or ended, for a fifth of a second. PipeWire's session manager moves them a moment
  // later, and under load may drop a move or carry out an earlier one after it: a stream that is not
  // there is asked again, at once when it left, else every second. A stream being moved may be
  // missing from the list for a moment; it has ended only when the server no longer knows it.
  static std::expected<void, std::string> move_all(const Connection& connection,
                                                   const std::vector<std::uint32_t>& streams, const std::string& name,
                                                   std::uint32_t index) {
    if (streams.empty()) return {};
    constexpr auto kSettled = std::chrono::milliseconds(200);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::uint32_t> ask = streams;  // to be asked (again) to move
    std::vector<std::uint32_t> there;          // seen where they belong
    auto asked_at = std::chrono::steady_clock::now();
    // Since when every stream has been where it belongs; the epoch while one is not.
    std::chrono::steady_clock::time_point all_there_since{};
    while (std::chrono::steady_clock::now() < deadline) {
      {
        const auto held = connection.lock();
        for (const std::uint32_t stream : ask) {
          if (auto moved = connection.move_recorder(stream, name); !moved) {
            return std::unexpected("Could not move recording stream " + std::to_string(stream) + " to " + name + ": " +
                                   moved.error());
          }
        }
        if (!ask.empty()) asked_at = std::chrono::steady_clock::now();
        ask.clear();
        const auto listed = connection.recorders();
        if (!listed) return std::unexpected(listed.error());
        bool all_there = true;
        for (const std::uint32_t stream : streams) {
          const auto found = std::ranges::find(*listed, stream, &Recorder::index);
          bool is_there = found != listed->end() && found->source == index;
          if (found == listed->end()) {
            const auto exists = connection.recorder_exists(stream);
            if (!exists) return std::unexpected(exists.error());
            is_there = !*exists;  // an ended stream is where it belongs
          }
          const bool was_there = std::ranges::find(there, stream) != there.end();
          if (is_there && !was_there) there.push_back(stream);
          if (!is_there) {
            all_there = false;
            // One that left after it arrived goes back at once; one on its way is asked again each second.
            if (was_there || std::chrono::steady_clock::now() - asked_at >= std::chrono::seconds(1)) {
              ask.push_back(stream);
              std::erase(there, stream);
            }
          }
        }
        const auto now = std::chrono::steady_clock::now();
        if (!all_there) {
          all_there_since = {};
        } else if (all_there_since == std::chrono::steady_clock::time_point{}) {
          all_there_since = now;
        } else if (now - all_there_since >= kSettled) {
          return {};
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::unexpected("The recording streams did not move to " + name + " in time.");
  }

  // Ids are handed out from 1 and kept for a name and direction while the host lives.
  DeviceId id_for(Direction direction, const std::string& name) {
    std::lock_guard guard(ids_mutex_);
    auto [it, added] = ids_.try_emplace({direction, name}, static_cast<DeviceId>(keys_.size() + 1));
    if (added) keys_.emplace_back(direction, name);
    return it->second;
  }

  std::expected<std::unique_ptr<Stream>, std::string> build(DeviceId id, Direction direction,
                                                            const StreamConfig& config, InputCallback on_input,
                                                            OutputCallback on_output, ErrorCallback on_error) {
    auto found = present(id);
    if (!found) return std::unexpected(found.error());
    if (found->facts.direction != direction) return std::unexpected(std::string(kInvalidArgumentText));
    // On PipeWire the stream joins the graph itself; the pulse protocol is the fallback.
    if (found->facts.pipewire) {
      if (const auto remote = pipewire_remote(server_)) {
        auto native = pipewire::PipeWireStream::build(*remote, found->facts, config, on_input, on_output, on_error);
        if (native) return std::unique_ptr<Stream>(std::move(*native));
        log::line("PipeWire stream on " + found->facts.description + " not available (" + native.error() +
                  "); using the pulse protocol");
      }
    }
    auto built = PulseStream::build(found->connection, found->facts, config, std::move(on_input),
                                    std::move(on_output), std::move(on_error));
    if (!built) return std::unexpected(built.error());
    return std::unique_ptr<Stream>(std::move(*built));
  }

  const std::string server_;
  std::mutex connection_mutex_;
  std::shared_ptr<Connection> connection_;
  std::mutex ids_mutex_;  // taken last, held briefly
  std::map<std::pair<Direction, std::string>, DeviceId> ids_;
  std::vector<std::pair<Direction, std::string>> keys_;  // by id - 1
};

}  // namespace
}  // namespace pulse

std::expected<std::unique_ptr<PulseHost>, std::string> open_pulse_host(std::string_view server) {
  auto connection = pulse::Connection::open(server);
  if (!connection) return std::unexpected(connection.error());
  return std::make_unique<pulse::Host>(std::string(server), std::move(*connection));
}

}  // namespace quavora::audio
