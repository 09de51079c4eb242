#pragma once
// The engine's view of the audio devices: the grouped device list, lookup by name,
// the Float32 configuration every stream uses, and the stream check.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/common/json_out.hpp"
#include "quavora/platform/audio.hpp"

namespace quavora::engine {

// The process's audio host, opened on first use.
std::expected<audio::AudioHost*, std::string> engine_audio_host();

struct DeviceInfo {
  std::string id;  // equal to name
  std::string name;
  std::vector<std::string> legacy_ids;
  std::uint64_t max_input_channels = 0;
  std::uint64_t max_output_channels = 0;
  double default_sample_rate = 0.0;
  bool is_default_input = false;
  bool is_default_output = false;
};

// Devices grouped by name, sorted by name.
std::expected<std::vector<DeviceInfo>, std::string> enumerate_devices(audio::AudioHost& host);
json_out::Json write_device_entry(const std::vector<DeviceInfo>& devices);

// Trimmed, lower-cased, every run of non-alphanumeric characters made one space.
std::string normalize_device_name(std::string_view name);

// An exact match of the normalised names wins, else the first partial match in list order.
std::expected<audio::DeviceId, std::string> find_device_by_name(audio::AudioHost& host, std::string_view requested,
                                                                audio::Direction direction);

// The Float32 range nearest 48 kHz (ties to the lower rate, then the earlier range).
std::expected<audio::StreamConfig, std::string> choose_float32_config(audio::AudioHost& host, audio::DeviceId device,
                                                                      audio::Direction direction);

// "Could not open input device Mic (48000 Hz, 1 channels, Float32, Fixed(480) buffer): ..."
std::string stream_open_error(audio::Direction direction, std::string_view device_name,
                              const audio::StreamConfig& config, std::string_view error);
std::string stream_start_error(audio::Direction direction, std::string_view device_name,
                               const audio::StreamConfig& config, std::string_view error);

// Builds (without starting) a stream per device and direction with the chosen configuration.
std::expected<json_out::Json, std::string> run_audio_check(audio::AudioHost& host);

}  // namespace quavora::engine
