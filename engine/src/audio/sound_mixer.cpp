#include "audio/sound_mixer.hpp"

namespace quavora::engine {

std::expected<std::unique_ptr<audio::Stream>, std::string> register_output_with_mixer(
    audio::AudioHost& host, audio::DeviceId device, const audio::StreamConfig& config, OutputCallback callback,
    std::shared_ptr<DeviceLossCell> loss) {
  callback.attach_mixer(soundboard::sound_mixer().register_output(callback.role(), config.sample_rate));
  return host.build_output_stream(
      device, config,
      [callback = std::move(callback)](std::span<float> buffer, const audio::OutputTimestamps& stamps) mutable {
        callback(buffer, stamps);
      },
      [loss = std::move(loss)](const audio::StreamError& error) { on_output_stream_error(*loss, error.text); });
}

void clear_mixer() { soundboard::sound_mixer().clear(); }

}  // namespace quavora::engine
