#pragma once
// The input data callback: folds each captured buffer to mono, stamps it with its capture
// instant and hands it on without waiting. When the time base cannot be read it marks the clock
// lost and closes the ring, which ends the owner.
#include <cstdint>
#include <memory>
#include <span>

#include "audio/input_block.hpp"
#include "audio/output_stage.hpp"
#include "quavora/platform/audio.hpp"

namespace quavora::engine {

class InputCallback {
 public:
  // The sender is shared only so that a stream build that fails and is retried can use it again.
  InputCallback(std::shared_ptr<RingSender<InputBlock>> blocks, std::shared_ptr<InputCounters> counters,
                std::uint16_t channels, std::uint32_t sample_rate);
  void operator()(std::span<const float> interleaved, const audio::InputTimestamps& stamps);

 private:
  std::shared_ptr<RingSender<InputBlock>> blocks_;
  std::shared_ptr<InputCounters> counters_;
  std::shared_ptr<BlockPool> pool_;
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
};

// Opens and starts an input stream on the named device with the callback above; a fixed
// buffer of max(min_frames, rate × frames_at_48k / 48,000) frames first, the device's default
// when that is refused.
struct OpenedInput {
  std::unique_ptr<audio::Stream> stream;
  std::uint32_t sample_rate = 0;
};

std::expected<OpenedInput, std::string> open_input_stream(audio::AudioHost& host, std::string_view device_name,
                                                          std::uint32_t min_frames, std::uint32_t frames_at_48k,
                                                          RingSender<InputBlock> blocks,
                                                          std::shared_ptr<InputCounters> counters,
                                                          std::shared_ptr<DeviceLossCell> errors);
// The same on a device already looked up, with the Float32 configuration chosen for it.
std::expected<OpenedInput, std::string> open_input_stream(audio::AudioHost& host, audio::DeviceId device,
                                                          audio::StreamConfig config, std::uint32_t min_frames,
                                                          std::uint32_t frames_at_48k, RingSender<InputBlock> blocks,
                                                          std::shared_ptr<InputCounters> counters,
                                                          std::shared_ptr<DeviceLossCell> errors);

}  // namespace quavora::engine
