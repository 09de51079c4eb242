#pragma once
// Sounds and a directly driven output mixer for the mixer tests.
#include <memory>
#include <span>
#include <vector>

#include "bounded_queue.hpp"
#include "quavora/soundboard/mixer.hpp"

namespace quavora::soundboard::testing {

inline SoundHandle make_sound(std::vector<float> samples) {
  auto sound = std::make_shared<sounds::PreparedSound>();
  sound->samples = std::move(samples);
  return sound;
}

// One output mixer fed through its own command channel, with both volumes at `volume`.
struct Rig {
  explicit Rig(std::uint32_t rate = 48000, OutputRole role = OutputRole::output, float volume = 1.0f) {
    levels->sound_volume = volume;
    levels->monitor_volume = volume;
    mixer = std::make_unique<OutputMixer>(release, channel, levels, rate, role);
  }

  void send(MixerCommand command) { ASSERT_TRUE(channel->queue.try_push(command)); }
  void play(const SoundHandle& sound, std::uint64_t id, MicMode mode = MicMode::mix, double start = 0.0,
            bool loop = false, bool preview = false, float gain = 1.0f) {
    send(MixerCommand{.kind = MixerCommand::Kind::play, .mic_mode = mode, .loop = loop, .preview = preview,
                      .gain = gain, .play_id = id, .start_position = start, .sound = sound});
  }
  void stop(std::uint64_t id) { send(MixerCommand{.kind = MixerCommand::Kind::stop, .play_id = id}); }

  std::vector<float> render(std::vector<float> buffer, std::uint16_t channels = 1) {
    render_mix(*mixer, buffer, channels);
    return buffer;
  }
  std::vector<float> render_silence(std::size_t frames) { return render(std::vector<float>(frames, 0.0f)); }

  std::size_t released() {
    std::size_t count = 0;
    SoundHandle sound;
    while (release->try_pop(sound)) ++count;
    return count;
  }

  std::shared_ptr<ReleaseQueue> release = std::make_shared<ReleaseQueue>(kReleaseSlots);
  std::shared_ptr<detail::CommandChannel> channel = std::make_shared<detail::CommandChannel>();
  std::shared_ptr<MixerLevels> levels = std::make_shared<MixerLevels>();
  std::unique_ptr<OutputMixer> mixer;
};

}  // namespace quavora::soundboard::testing
