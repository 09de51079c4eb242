#pragma once
// The simulated audio system behind default_host(): devices described by JSON (see README.md),
// driven by the real-time clock or by a manual clock that tests advance.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/platform/audio.hpp"

namespace quavora::audio {

inline constexpr std::string_view kSimEnvVar = "QUAVORA_AUDIO_SIM";
// "sim" picks the built-in simulated set for default_host().
inline constexpr std::string_view kAudioEnvVar = "QUAVORA_AUDIO";
// A directory of audio-server plug-in bundles for default_host(), when the description names none.
inline constexpr std::string_view kPluginsEnvVar = "QUAVORA_AUDIO_PLUGINS";

enum class ClockKind {
  realtime,  // one paced thread per playing stream
  manual,    // advance() runs due callbacks on the calling thread
};

// Output that reached a capture sink: one entry per stream, in build order.
struct CapturedAudio {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::int64_t first_sample_time = 0;  // device sample time of samples[0]
  std::vector<float> samples;          // interleaved; gaps (missed callbacks) are zeros
  std::uint64_t dropped_frames = 0;    // played after the capture was full
};

class SimulatedHost : public AudioHost {
 public:
  virtual ClockKind clock() const = 0;

  // Now on the host's clock. Manual clocks start at 0.
  virtual StreamInstant now() const = 0;

  // Device sample time of `instant` at `sample_rate`: frames since the host's epoch, rounded up,
  // so that the stamps streams hand out map back to their exact sample times.
  virtual std::int64_t sample_time(StreamInstant instant, std::uint32_t sample_rate) const = 0;

  // Manual clock: re-reads a description file, then runs every callback that falls due up to
  // now + `step`, in time order, on the calling thread. Fails on the real-time clock. Not for
  // use inside a callback.
  virtual std::expected<void, std::string> advance(std::chrono::nanoseconds step) = 0;

  // Unplugs a device now (by UID or name): it leaves the list, its streams report the loss once.
  virtual std::expected<void, std::string> unplug(std::string_view device) = 0;

  // What capture sinks of the device (UID or name) received.
  virtual std::vector<CapturedAudio> captured(std::string_view device) const = 0;
  virtual void clear_captured() = 0;
};

// `description`: inline JSON when its first non-blank character is '{' or '[', otherwise the path
// of a JSON file that is re-read as the system's state; empty for the built-in device set.
// `clock` overrides the description's "clock" field (default real-time). `plugins`: a directory
// of plug-in bundles to load when the description has no "plugins" member; empty for none.
std::expected<std::unique_ptr<SimulatedHost>, std::string> open_simulated_host(
    std::string_view description, std::optional<ClockKind> clock = std::nullopt,
    std::string_view plugins = {});

}  // namespace quavora::audio
