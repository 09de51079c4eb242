#include "audio/input_callback.hpp"

#include <algorithm>
#include <chrono>

#include "audio/devices.hpp"

namespace quavora::engine {

InputCallback::InputCallback(std::shared_ptr<RingSender<InputBlock>> blocks, std::shared_ptr<InputCounters> counters,
                             std::uint16_t channels, std::uint32_t sample_rate)
    : blocks_(std::move(blocks)),
      counters_(std::move(counters)),
      pool_(BlockPool::create()),
      channels_(std::max<std::uint16_t>(channels, 1)),
      sample_rate_(std::max<std::uint32_t>(sample_rate, 1)) {}

void InputCallback::operator()(std::span<const float> interleaved, const audio::InputTimestamps& stamps) {
  if (!stamps.callback) {
    counters_->clock_lost.store(true, std::memory_order_relaxed);
    blocks_->close();
    return;
  }
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  const std::int64_t delay = stamps.capture ? (*stamps.callback - *stamps.capture).count() : 0;
  const std::int64_t capture = now - delay;

  // A partial last frame averages the samples it has.
  const std::size_t frames = (interleaved.size() + channels_ - 1) / channels_;
  std::size_t done = 0;
  do {
    const std::size_t count = std::min(frames - done, BlockPool::kSlotSamples);
    InputBlock block{.capture_ns = capture + static_cast<std::int64_t>(done * 1'000'000'000ull / sample_rate_),
                     .samples = pool_->acquire(count)};
    if (block.samples.size() != count || (count > 0 && block.samples.samples().data() == nullptr)) {
      counters_->drops.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    auto out = block.samples.samples();
    for (std::size_t f = 0; f < count; ++f) {
      const std::size_t first = (done + f) * channels_;
      const std::size_t n = std::min<std::size_t>(channels_, interleaved.size() - first);
      float sum = 0.0f;
      for (std::size_t c = 0; c < n; ++c) sum += interleaved[first + c];
      out[f] = sum / static_cast<float>(n);
    }
    send_input_block(*blocks_, *counters_, std::move(block));
    done += count;
  } while (done < frames);
}

std::expected<OpenedInput, std::string> open_input_stream(audio::AudioHost& host, std::string_view device_name,
                                                          std::uint32_t min_frames, std::uint32_t frames_at_48k,
                                                          RingSender<InputBlock> blocks,
                                                          std::shared_ptr<InputCounters> counters,
                                                          std::shared_ptr<DeviceLossCell> errors) {
  const auto device = find_device_by_name(host, device_name, audio::Direction::input);
  if (!device) return std::unexpected(device.error());
  auto config = choose_float32_config(host, *device, audio::Direction::input);
  if (!config) return std::unexpected(config.error());
  return open_input_stream(host, *device, std::move(*config), min_frames, frames_at_48k, std::move(blocks),
                           std::move(counters), std::move(errors));
}

std::expected<OpenedInput, std::string> open_input_stream(audio::AudioHost& host, audio::DeviceId device,
                                                          audio::StreamConfig config, std::uint32_t min_frames,
                                                          std::uint32_t frames_at_48k, RingSender<InputBlock> blocks,
                                                          std::shared_ptr<InputCounters> counters,
                                                          std::shared_ptr<DeviceLossCell> errors) {
  const auto sender = std::make_shared<RingSender<InputBlock>>(std::move(blocks));
  const auto build = [&] {
    return host.build_input_stream(
        device, config, InputCallback(sender, counters, config.channels, config.sample_rate),
        [errors](const audio::StreamError& error) { on_input_stream_error(*errors, error.text); });
  };
  const auto scaled = static_cast<std::uint32_t>(std::uint64_t{config.sample_rate} * frames_at_48k / 48'000);
  config.buffer_size = audio::BufferSize::fixed(std::max(min_frames, scaled));
  auto stream = build();
  if (!stream) {
    config.buffer_size = audio::BufferSize::device_default();
    stream = build();
  }
  const auto name = [&] { return host.device_name(device).value_or(""); };
  if (!stream) return std::unexpected(stream_open_error(audio::Direction::input, name(), config, stream.error()));
  if (auto played = (*stream)->play(); !played)
    return std::unexpected(stream_start_error(audio::Direction::input, name(), config, played.error()));
  return OpenedInput{std::move(*stream), config.sample_rate};
}

}  // namespace quavora::engine
