#include "audio/held_output.hpp"

#include <algorithm>

#include "audio/devices.hpp"

namespace quavora::engine {

std::unique_ptr<audio::Stream> hold_output(audio::AudioHost& host, std::string_view device_name) {
  const auto device = find_device_by_name(host, device_name, audio::Direction::output);
  if (!device) return nullptr;
  auto config = choose_float32_config(host, *device, audio::Direction::output);
  if (!config) return nullptr;
  config->buffer_size = audio::BufferSize::fixed(std::max<std::uint32_t>(config->sample_rate / 100, 1));
  const auto silence = [](std::span<float> buffer, const audio::OutputTimestamps&) { std::ranges::fill(buffer, 0.0f); };
  auto stream = host.build_output_stream(*device, *config, silence, [](const audio::StreamError&) {});
  if (!stream || !(*stream)->play()) return nullptr;
  return std::move(*stream);
}

}  // namespace quavora::engine
