#pragma once
// The parsed JSON description of a simulated audio system.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/platform/audio.hpp"
#include "quavora/platform/audio_sim.hpp"

namespace quavora::audio::sim {

struct PlugInDevice;

// The largest fixed buffer a stream may ask for.
inline constexpr std::uint32_t kMaxBufferFrames = 16384;
inline constexpr std::uint16_t kMaxChannels = 64;

struct SourceDesc {
  enum class Kind { silence, sine, noise, bursts, wav, loopback };
  Kind kind = Kind::silence;
  double frequency = 440.0;
  double amplitude = 0.25;
  std::uint64_t seed = 1;
  double on_ms = 100.0;
  double off_ms = 100.0;
  std::string path;    // wav
  bool loop = true;    // wav
  std::string device;  // loopback: name or UID of an output device
};

struct SinkDesc {
  enum class Kind { discard, capture, wav };
  Kind kind = Kind::discard;
  double seconds = 10.0;  // capture: room preallocated per stream
  std::string path;       // wav
};

struct RateRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

struct DirectionDesc {
  std::uint16_t channels = 2;
  std::vector<RateRange> rates;
  std::uint32_t default_rate = 48000;
  std::vector<SampleFormat> formats;
  SupportedBufferSize buffer;
  std::uint32_t default_frames = 512;
  std::uint32_t latency_frames = 0;
  SourceDesc source;  // input only
  SinkDesc sink;      // output only
};

struct Stall {
  std::int64_t at_ns = 0;
  std::int64_t duration_ns = 0;
  bool skip = false;  // missed callbacks; otherwise they come late, at the end of the stall
};

enum class TimestampFault { none, device_time, time_base };

struct FaultsDesc {
  std::optional<std::string> name_error;
  std::optional<std::string> no_default_input;   // the error text
  std::optional<std::string> no_default_output;
  std::optional<std::string> configs_error;
  bool no_float32 = false;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  TimestampFault timestamps = TimestampFault::none;
  std::int64_t timestamps_after_ns = 0;
  std::optional<std::int64_t> lost_after_ns;
  std::optional<std::int64_t> stream_error_after_ns;
  std::string stream_error_text;
  std::vector<Stall> stalls;  // sorted by start
};

struct DeviceDesc {
  std::string name;
  std::string uid;
  std::optional<DeviceId> id;
  std::optional<DirectionDesc> input;
  std::optional<DirectionDesc> output;
  FaultsDesc faults;
  std::shared_ptr<const PlugInDevice> plugin;  // published by a loaded plug-in

  const std::optional<DirectionDesc>& direction(Direction d) const {
    return d == Direction::input ? input : output;
  }
};

struct SystemDesc {
  std::optional<ClockKind> clock;
  std::optional<std::string> default_input;  // name or UID
  std::optional<std::string> default_output;
  std::optional<std::string> plugins;  // directory of plug-in bundles
  std::vector<DeviceDesc> devices;
};

std::expected<SystemDesc, std::string> parse_description(std::string_view json_text);

// Microphone, speakers, and the virtual output looped back into the virtual microphone.
SystemDesc builtin_description();

}  // namespace quavora::audio::sim
