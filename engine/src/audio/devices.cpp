#include "audio/devices.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace quavora::engine {

using audio::AudioHost;
using audio::DeviceId;
using audio::Direction;
using json_out::Json;

std::expected<AudioHost*, std::string> engine_audio_host() {
  static std::mutex mutex;
  // Never destroyed: an owner or sounds-output thread left detached after a failed or timed-out
  // start may still use it while the process exits.
  static AudioHost* host = nullptr;
  std::lock_guard lock(mutex);
  if (host == nullptr) {
    auto opened = audio::default_host();
    if (!opened) return std::unexpected(opened.error());
    host = opened->release();
  }
  return host;
}

namespace {

std::string_view direction_word(Direction direction) {
  return direction == Direction::input ? "input" : "output";
}

std::optional<std::string> default_device_name(AudioHost& host, Direction direction) {
  const auto device = host.default_device(direction);
  if (!device) return std::nullopt;
  auto name = host.device_name(*device);
  if (!name) return std::nullopt;
  return std::move(*name);
}

bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string buffer_text(const audio::BufferSize& size) {
  return size.fixed_frames ? "Fixed(" + std::to_string(*size.fixed_frames) + ")" : std::string("Default");
}

std::string stream_error(std::string_view verb, Direction direction, std::string_view device_name,
                         const audio::StreamConfig& config, std::string_view error) {
  return std::string(verb) + std::string(direction_word(direction)) + " device " + std::string(device_name) + " (" +
         std::to_string(config.sample_rate) + " Hz, " + std::to_string(config.channels) + " channels, Float32, " +
         buffer_text(config.buffer_size) + " buffer): " + std::string(error);
}

}  // namespace

std::expected<std::vector<DeviceInfo>, std::string> enumerate_devices(AudioHost& host) {
  const auto default_input = default_device_name(host, Direction::input);
  const auto default_output = default_device_name(host, Direction::output);
  const auto devices = host.devices();
  if (!devices) return std::unexpected(devices.error());

  std::map<std::string, DeviceInfo> entries;  // ordered by name bytes
  for (std::size_t index = 0; index < devices->size(); ++index) {
    const DeviceId device = (*devices)[index];
    auto read_name = host.device_name(device);
    const std::string name = read_name ? *read_name : "Device " + std::to_string(index);
    const auto input = host.default_config(device, Direction::input);
    const auto output = host.default_config(device, Direction::output);
    if (!input && !output) continue;

    auto [it, created] = entries.try_emplace(name);
    DeviceInfo& entry = it->second;
    if (created) {
      entry.id = entry.name = name;
      entry.is_default_input = default_input == name;
      entry.is_default_output = default_output == name;
    }
    entry.legacy_ids.push_back(std::to_string(index));
    if (input) {
      entry.max_input_channels = std::max<std::uint64_t>(entry.max_input_channels, input->channels);
      entry.default_sample_rate = input->sample_rate;
    }
    if (output) {
      entry.max_output_channels = std::max<std::uint64_t>(entry.max_output_channels, output->channels);
      if (entry.default_sample_rate == 0.0) entry.default_sample_rate = output->sample_rate;
    }
  }
  std::vector<DeviceInfo> out;
  out.reserve(entries.size());
  for (auto& [name, entry] : entries) out.push_back(std::move(entry));
  return out;
}

Json write_device_entry(const std::vector<DeviceInfo>& devices) {
  Json list = Json::array();
  for (const auto& d : devices) {
    list.push_back(Json{{"defaultSampleRate", d.default_sample_rate},
                        {"id", d.id},
                        {"isDefaultInput", d.is_default_input},
                        {"isDefaultOutput", d.is_default_output},
                        {"legacyIds", d.legacy_ids},
                        {"maxInputChannels", d.max_input_channels},
                        {"maxOutputChannels", d.max_output_channels},
                        {"name", d.name}});
  }
  return list;
}

std::string normalize_device_name(std::string_view name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  text.toLower(icu::Locale::getRoot());  // full case mapping
  std::string out;
  bool pending_space = false;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (!is_alphanumeric(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    icu::UnicodeString(c).toUTF8String(out);
  }
  return out;
}

std::expected<DeviceId, std::string> find_device_by_name(AudioHost& host, std::string_view requested,
                                                         Direction direction) {
  const std::string wanted = normalize_device_name(requested);
  const auto devices = host.devices();
  if (!devices) return std::unexpected(devices.error());
  std::optional<DeviceId> partial;
  // An empty name (requested or unreadable) would be part of every name; it matches nothing.
  if (!wanted.empty()) {
    for (const DeviceId device : *devices) {
      const auto name = host.device_name(device);
      if (!name || !host.default_config(device, direction)) continue;
      const std::string candidate = normalize_device_name(*name);
      if (candidate.empty()) continue;
      if (candidate == wanted) return device;
      if (!partial && (candidate.find(wanted) != std::string::npos || wanted.find(candidate) != std::string::npos))
        partial = device;
    }
  }
  if (partial) return *partial;
  return std::unexpected("No " + std::string(direction_word(direction)) + " device matching \"" + wanted + "\".");
}

std::expected<audio::StreamConfig, std::string> choose_float32_config(AudioHost& host, DeviceId device,
                                                                      Direction direction) {
  const auto ranges = host.supported_configs(device, direction);
  if (!ranges) return std::unexpected(ranges.error());
  const audio::SupportedConfigRange* best = nullptr;
  std::uint32_t best_rate = 0;
  std::uint32_t best_distance = 0;
  for (const auto& range : *ranges) {
    if (range.sample_format != audio::SampleFormat::f32) continue;
    const std::uint32_t rate = std::clamp<std::uint32_t>(48'000, range.min_sample_rate,
                                                         std::max(range.min_sample_rate, range.max_sample_rate));
    const std::uint32_t distance = rate > 48'000 ? rate - 48'000 : 48'000 - rate;
    if (!best || distance < best_distance || (distance == best_distance && rate < best_rate)) {
      best = &range;
      best_rate = rate;
      best_distance = distance;
    }
  }
  if (!best) return std::unexpected(std::string("audio device has no Float32 stream configuration"));
  audio::StreamConfig config;
  config.channels = best->channels;
  config.sample_rate = best_rate;
  config.sample_format = audio::SampleFormat::f32;
  return config;
}

std::string stream_open_error(Direction direction, std::string_view device_name, const audio::StreamConfig& config,
                              std::string_view error) {
  return stream_error("Could not open ", direction, device_name, config, error);
}

std::string stream_start_error(Direction direction, std::string_view device_name, const audio::StreamConfig& config,
                               std::string_view error) {
  return stream_error("Could not start ", direction, device_name, config, error);
}

std::expected<Json, std::string> run_audio_check(AudioHost& host) {
  const auto devices = host.devices();
  if (!devices) return std::unexpected(devices.error());
  Json checks = Json::array();
  bool all_ok = true;
  for (const DeviceId device : *devices) {
    const auto read_name = host.device_name(device);
    const std::string name = read_name ? *read_name : "Unknown device";
    for (const Direction direction : {Direction::input, Direction::output}) {
      const auto defaults = host.default_config(device, direction);
      if (!defaults) continue;
      Json check{{"name", name},
                 {"direction", direction_word(direction)},
                 {"defaultSampleRate", defaults->sample_rate},
                 {"defaultFormat", audio::sample_format_name(defaults->sample_format)}};
      auto config = choose_float32_config(host, device, direction);
      if (!config) {
        check["ok"] = false;
        check["error"] = config.error();
        all_ok = false;
        checks.push_back(std::move(check));
        continue;
      }
      const std::uint32_t rate = config->sample_rate;
      const std::uint32_t frames = direction == Direction::input ? std::max<std::uint32_t>(128, rate * 1024 / 48'000)
                                                                 : std::max<std::uint32_t>(128, rate / 50);
      config->buffer_size = audio::BufferSize::fixed(frames);
      check["sampleRate"] = rate;
      check["channels"] = config->channels;
      check["format"] = "f32";
      check["buffer"] = buffer_text(config->buffer_size);
      auto built = direction == Direction::input
                       ? host.build_input_stream(device, *config, [](std::span<const float>, const audio::InputTimestamps&) {},
                                                 [](const audio::StreamError&) {})
                       : host.build_output_stream(device, *config, [](std::span<float>, const audio::OutputTimestamps&) {},
                                                  [](const audio::StreamError&) {});
      check["ok"] = built.has_value();
      if (!built) {
        check["error"] = built.error();
        all_ok = false;
      }
      checks.push_back(std::move(check));
    }
  }
  const bool ok = all_ok && !checks.empty();
  return Json{{"devices", std::move(checks)}, {"ok", ok}, {"streamsStarted", false}};
}

}  // namespace quavora::engine
