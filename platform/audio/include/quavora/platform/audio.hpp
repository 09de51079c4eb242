#pragma once
// The audio device layer: a host with an ordered device list, per-device facts and
// configurations, and Float32 input and output streams driven by data callbacks.
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::audio {

// A device id as the host hands it out; stable for a device while the host lives.
using DeviceId = std::uint32_t;

enum class Direction { input, output };

enum class SampleFormat { i8, i16, i24, i32, i64, u8, u16, u24, u32, u64, f32, f64, dsdu8, dsdu16, dsdu32 };

// "i8" ... "f32" ... "dsdu32".
std::string_view sample_format_name(SampleFormat format);
std::optional<SampleFormat> parse_sample_format(std::string_view name);

// Buffer sizes a device accepts for fixed-size streams; `known` is false when it cannot say.
struct SupportedBufferSize {
  bool known = false;
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
  friend bool operator==(const SupportedBufferSize&, const SupportedBufferSize&) = default;
};

// The device's default configuration for one direction.
struct SupportedStreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SupportedBufferSize buffer_size;
  SampleFormat sample_format = SampleFormat::f32;
  friend bool operator==(const SupportedStreamConfig&, const SupportedStreamConfig&) = default;
};

// One supported configuration range for one direction.
struct SupportedConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  SupportedBufferSize buffer_size;
  SampleFormat sample_format = SampleFormat::f32;
  friend bool operator==(const SupportedConfigRange&, const SupportedConfigRange&) = default;
};

// The buffer size asked for when building a stream: the device's default or a fixed frame count.
struct BufferSize {
  std::optional<std::uint32_t> fixed_frames;  // empty: the device's default

  static BufferSize device_default() { return {}; }
  static BufferSize fixed(std::uint32_t frames) { return {frames}; }
  bool is_default() const { return !fixed_frames.has_value(); }
  friend bool operator==(const BufferSize&, const BufferSize&) = default;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  BufferSize buffer_size;
  SampleFormat sample_format = SampleFormat::f32;  // streams carry Float32 only
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// A point on the monotonic clock (std::chrono::steady_clock), in nanoseconds.
struct StreamInstant {
  std::int64_t ns = 0;
  static StreamInstant now() {
    return {std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count()};
  }
  friend constexpr auto operator<=>(StreamInstant, StreamInstant) = default;
  friend constexpr std::chrono::nanoseconds operator-(StreamInstant a, StreamInstant b) {
    return std::chrono::nanoseconds(a.ns - b.ns);
  }
};

// Time stamps of one input buffer. `callback` is empty when the host's time base cannot be read
// (then `capture` is empty too); `capture`, the instant of the buffer's first frame, is empty
// when the device time cannot be converted.
struct InputTimestamps {
  std::optional<StreamInstant> callback;
  std::optional<StreamInstant> capture;
};

// Time stamps of one output buffer; `playback` is when the buffer's first frame will be heard.
struct OutputTimestamps {
  std::optional<StreamInstant> callback;
  std::optional<StreamInstant> playback;
  // Set by a host whose server keeps a buffer of the stream's (the pulse protocol): a callback that
  // has less to play may store here how many leading frames it wrote, and only those are sent, so
  // that the server's buffer carries the stream over the gap instead of a written silence.
  std::size_t* frames_written = nullptr;
};

enum class StreamErrorKind { device_lost, other };

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::other;
  std::string text;
};

// Data callbacks run on the audio thread with interleaved Float32 samples (frames x channels);
// an output callback writes its buffer in place (it arrives zeroed).
using InputCallback = std::move_only_function<void(std::span<const float>, const InputTimestamps&)>;
using OutputCallback = std::move_only_function<void(std::span<float>, const OutputTimestamps&)>;
// Called on the audio thread. A lost device is reported once to each playing stream, and no data
// callback follows; a stream that is not playing learns of it from play().
using ErrorCallback = std::move_only_function<void(const StreamError&)>;

// A built stream. Callbacks start with play(). Destroying the stream stops it: once the
// destructor returns, none of its callbacks runs any more. Never destroy a stream from inside
// one of its own callbacks.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, std::string> play() = 0;
  // Output streams: how often the device played silence because the stream's buffer ran empty
  // between two data callbacks (silence the data callback wrote itself is not counted); 0 where
  // the host cannot tell. May be read from any thread.
  virtual std::uint64_t underruns() const { return 0; }
};

// Fixed texts of the common failures.
inline constexpr std::string_view kDeviceNotAvailableText =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kConfigNotSupportedText =
    "The requested stream configuration is not supported by the device.";
inline constexpr std::string_view kInvalidArgumentText =
    "The requested device does not support this capability (invalid argument)";

// The system's audio devices. Every method may be called from any thread.
class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Input and output devices in the order the system reports them.
  virtual std::expected<std::vector<DeviceId>, std::string> devices() = 0;
  // The system's default device for the direction.
  virtual std::expected<DeviceId, std::string> default_device(Direction direction) = 0;
  // Makes `device` the system's default for the direction.
  virtual std::expected<void, std::string> set_default_device(Direction direction, DeviceId device) = 0;
  virtual std::expected<DeviceId, std::string> device_for_uid(std::string_view uid) = 0;

  // The streams that record `device` now, by the system's stream number; none where a change of
  // the default input moves no stream (the simulated system, as macOS).
  virtual std::expected<std::vector<std::uint32_t>, std::string> recording_streams(DeviceId) {
    return std::vector<std::uint32_t>{};
  }
  // Makes `device` the default input in place of the virtual microphone, while the programs that
  // chose the virtual microphone go on recording it. Where no stream follows the default (the
  // simulated system, as macOS), that is set_default_device. An audio server moves to the new
  // default every stream of the old one that is not pinned there, and PulseAudio pins none that a
  // program opened on a device it named. So the streams that came to the virtual microphone with the
  // default (`followers`: recording_streams of it after the switch, less those before) go back with
  // it, and so do those whose program named no device, where the server tells; the others are pinned
  // to the virtual microphone, through a source that carries the same sound, never the new default.
  virtual std::expected<void, std::string> restore_default_input(DeviceId device, std::span<const std::uint32_t>) {
    return set_default_device(Direction::input, device);
  }

  virtual std::expected<std::string, std::string> device_name(DeviceId device) = 0;
  virtual std::expected<std::string, std::string> device_uid(DeviceId device) = 0;
  virtual std::expected<SupportedStreamConfig, std::string> default_config(DeviceId device,
                                                                          Direction direction) = 0;
  virtual std::expected<std::vector<SupportedConfigRange>, std::string> supported_configs(
      DeviceId device, Direction direction) = 0;

  // Builds a stream that is not yet playing.
  virtual std::expected<std::unique_ptr<Stream>, std::string> build_input_stream(
      DeviceId device, const StreamConfig& config, InputCallback on_data, ErrorCallback on_error) = 0;
  virtual std::expected<std::unique_ptr<Stream>, std::string> build_output_stream(
      DeviceId device, const StreamConfig& config, OutputCallback on_data, ErrorCallback on_error) = 0;
};

// The host of this platform: the simulated audio system when QUAVORA_AUDIO_SIM is set (inline JSON
// or a file path; empty for the built-in device set) or QUAVORA_AUDIO is "sim" (the built-in set);
// otherwise the audio server's devices, failing with the reason when no server answers.
std::expected<std::unique_ptr<AudioHost>, std::string> default_host();

}  // namespace quavora::audio
