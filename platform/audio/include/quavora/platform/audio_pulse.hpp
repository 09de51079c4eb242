#pragma once
// The audio server's devices (PulseAudio, or PipeWire's pipewire-pulse) behind the audio device
// layer, and the virtual microphone pair as server devices.
//
// Sinks are output devices and sources input devices (the monitor sources of sinks are left
// out), in the server's order. A device's name is its description and its UID the server's
// device name. Streams carry Float32 at any rate and channel count (the server converts); their
// callbacks run on the connection's main-loop thread, or on a PipeWire server in its graph's
// cycle (PipeWire's own protocol, on the socket beside the pulse one).
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quavora/platform/audio.hpp"

namespace quavora::audio {

// Signals device changes until it is destroyed (never from inside its own callback).
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

class PulseHost : public AudioHost {
 public:
  // Calls `on_change` whenever a device appears or goes, the server's default sink or source
  // changes, or the server is lost. It runs on the watch's own main-loop thread and must return
  // at once.
  virtual std::expected<std::unique_ptr<DeviceWatch>, std::string> watch_devices(std::function<void()> on_change) = 0;
  // The address the host was opened with; empty: the server the environment names.
  virtual const std::string& server() const = 0;
};

// Connects to `server` (libpulse's address syntax, e.g. "unix:/run/user/1000/pulse/native"), or
// to the server the environment names (PULSE_SERVER, else the session's) when empty. Fails with a
// sentence naming the cause and how to start a server when none answers; never starts one.
std::expected<std::unique_ptr<PulseHost>, std::string> open_pulse_host(std::string_view server = {});

// The virtual microphone pair on the audio server: a null sink that programs play into and a
// source that records what it plays.
inline constexpr std::string_view kVirtualOutputUid = "Quavora_UID";
inline constexpr std::string_view kVirtualOutputName = "Voice Changer Output";
inline constexpr std::string_view kVirtualMicUid = "Quavora_2_UID";
inline constexpr std::string_view kVirtualMicName = "Quavora Mic";

// Creates whichever of the two devices is missing (for the running server only; a restarted
// server needs it again). Harmless when both exist.
std::expected<void, std::string> ensure_virtual_microphone(std::string_view server = {});
// Removes both devices (the microphone first); harmless when they are gone.
std::expected<void, std::string> remove_virtual_microphone(std::string_view server = {});

}  // namespace quavora::audio
