// The virtual microphone pair as server modules: a null sink, and a source that records its monitor.
#include "pulse_connection.hpp"
#include "quavora/platform/audio_pulse.hpp"

namespace quavora::audio {
namespace {

using pulse::Connection;
using pulse::DeviceFacts;

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::expected<void, std::string> load_module(const Connection& connection, const char* module,
                                             const std::string& arguments) {
  std::uint32_t index = PA_INVALID_INDEX;
  pa_operation* operation = pa_context_load_module(
      connection.context(), module, arguments.c_str(),
      [](pa_context*, std::uint32_t loaded, void* out) { *static_cast<std::uint32_t*>(out) = loaded; }, &index);
  if (!connection.wait(operation) || index == PA_INVALID_INDEX) return std::unexpected(connection.error_text());
  return {};
}

std::expected<void, std::string> unload_owner(const Connection& connection, const DeviceFacts& device) {
  if (device.owner_module == PA_INVALID_INDEX) return std::unexpected(std::string("it belongs to no module"));
  return connection.run([&](pa_context_success_cb_t done, void* data) {
    return pa_context_unload_module(connection.context(), device.owner_module, done, data);
  });
}

std::expected<std::optional<DeviceFacts>, std::string> find(const Connection& connection, Direction direction,
                                                            std::string_view uid, std::string_view what) {
  auto device = connection.find(direction, uid);
  if (!device) return std::unexpected("Could not look for " + quoted(what) + " on the audio server: " + device.error());
  return device;
}

}  // namespace

std::expected<void, std::string> ensure_virtual_microphone(std::string_view server) {
  auto connection = Connection::open(server);
  if (!connection) return std::unexpected(connection.error());
  const Connection& c = **connection;
  const auto held = c.lock();

  auto sink = find(c, Direction::output, kVirtualOutputUid, kVirtualOutputName);
  if (!sink) return std::unexpected(sink.error());
  if (!*sink) {
    const std::string arguments = "sink_name=" + std::string(kVirtualOutputUid) +
                                  " sink_properties='device.description=" + quoted(kVirtualOutputName) +
                                  "' format=float32le rate=48000 channels=2";
    // Without rewinds a null sink renders at most 50 ms at a time while no stream asks it for less
    // (else two seconds), so the microphone's recorders get their samples at a steady pace while
    // nothing plays. A server older than PulseAudio 15 does not know the argument.
    auto loaded = load_module(c, "module-null-sink", arguments + " norewinds=1");
    if (!loaded) loaded = load_module(c, "module-null-sink", arguments);
    if (!loaded) {
      return std::unexpected("Could not create " + quoted(kVirtualOutputName) + " on the audio server: " +
                             loaded.error());
    }
    sink = find(c, Direction::output, kVirtualOutputUid, kVirtualOutputName);
    if (!sink) return std::unexpected(sink.error());
    if (!*sink) return std::unexpected(quoted(kVirtualOutputName) + " vanished from the audio server right after it was created.");
  }

  auto mic = find(c, Direction::input, kVirtualMicUid, kVirtualMicName);
  if (!mic) return std::unexpected(mic.error());
  if (!*mic) {
    const std::string arguments = "source_name=" + std::string(kVirtualMicUid) + " master=" + (*sink)->monitor_source +
                                  " source_properties='device.description=" + quoted(kVirtualMicName) + "'";
    if (auto loaded = load_module(c, "module-remap-source", arguments); !loaded) {
      return std::unexpected("Could not create " + quoted(kVirtualMicName) + " on the audio server: " + loaded.error());
    }
  }
  return {};
}

std::expected<void, std::string> remove_virtual_microphone(std::string_view server) {
  auto connection = Connection::open(server);
  if (!connection) return std::unexpected(connection.error());
  const Connection& c = **connection;
  const auto held = c.lock();
  // The microphone first: it records the sink's monitor.
  const std::pair<Direction, std::string_view> pair[] = {{Direction::input, kVirtualMicUid},
                                                         {Direction::output, kVirtualOutputUid}};
  for (const auto& [direction, uid] : pair) {
    const std::string_view name = direction == Direction::input ? kVirtualMicName : kVirtualOutputName;
    auto device = find(c, direction, uid, name);
    if (!device) return std::unexpected(device.error());
    if (!*device) continue;
    if (auto removed = unload_owner(c, **device); !removed) {
      return std::unexpected("Could not remove " + quoted(name) + " from the audio server: " + removed.error());
    }
  }
  return {};
}

}  // namespace quavora::audio
