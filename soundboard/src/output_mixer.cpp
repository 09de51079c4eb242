#include <algorithm>
#include <cmath>
#include <utility>

#include "bounded_queue.hpp"
#include "quavora/soundboard/mixer.hpp"

namespace quavora::soundboard {
namespace {

constexpr std::array<float, 3> kDuckTable{1.0f, 0.178f, 0.0f};  // mix, duck, replace
constexpr float kClipKnee = 0.891f;
constexpr float kClipWidth = 1.0f - kClipKnee;

float duck_factor(MicMode mode) { return kDuckTable[static_cast<std::size_t>(mode)]; }

double rate_or_one(std::uint32_t rate) { return rate == 0 ? 1.0 : static_cast<double>(rate); }

// The sample at `index`: wrapped into the sound when looping, else 0 outside it.
float sample_at(const std::vector<float>& samples, std::int64_t index, bool loop) {
  const auto length = static_cast<std::int64_t>(samples.size());
  if (loop) {
    index %= length;
    if (index < 0) index += length;
  } else if (index < 0 || index >= length) {
    return 0.0f;
  }
  return samples[static_cast<std::size_t>(index)];
}

float catmull_rom(const std::vector<float>& samples, double position, bool loop) {
  const double floor = std::floor(position);
  const auto i = static_cast<std::int64_t>(floor);
  const auto t = static_cast<float>(position - floor);
  float p0, p1, p2, p3;
  if (i >= 1 && i + 2 < static_cast<std::int64_t>(samples.size())) {
    const float* p = samples.data() + (i - 1);
    p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
  } else {  // near either end: wrapped or zero
    p0 = sample_at(samples, i - 1, loop);
    p1 = sample_at(samples, i, loop);
    p2 = sample_at(samples, i + 1, loop);
    p3 = sample_at(samples, i + 2, loop);
  }
  return p1 + t * (0.5f * (p2 - p0) +
                   t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

float soft_clip(float x) {
  const float magnitude = std::fabs(x);
  if (magnitude <= kClipKnee) return x;
  return std::copysign(kClipKnee + kClipWidth * std::tanh((magnitude - kClipKnee) / kClipWidth), x);
}

}  // namespace

OutputMixer::OutputMixer(std::shared_ptr<ReleaseQueue> release, std::shared_ptr<detail::CommandChannel> commands,
                         std::shared_ptr<MixerLevels> levels, std::uint32_t device_rate, OutputRole role)
    : release_(std::move(release)),
      commands_(std::move(commands)),
      levels_(std::move(levels)),
      step_(48000.0 / rate_or_one(device_rate)),
      fade_step_(static_cast<float>(1000.0 / (rate_or_one(device_rate) * 8.0))),
      duck_attack_(static_cast<float>(1.0 - std::exp(-1000.0 / (rate_or_one(device_rate) * 10.0)))),
      duck_release_(static_cast<float>(1.0 - std::exp(-1000.0 / (rate_or_one(device_rate) * 150.0)))),
      last_volume_((role == OutputRole::output ? levels_->sound_volume : levels_->monitor_volume)
                       .load(std::memory_order_relaxed)),
      role_(role) {}

// Runs where the stream is destroyed, not in its callback: a handle the full queue refuses is
// let go of here.
OutputMixer::~OutputMixer() {
  if (role_ != OutputRole::preview) levels_->open_outputs.fetch_sub(1, std::memory_order_relaxed);
  for (MixerVoice& voice : voices_) {
    if (voice.state != MixerVoice::State::empty) (void)release_->try_push(voice.sound);
  }
  for (std::size_t i = 0; i < parked_count_; ++i) (void)release_->try_push(parked_[i]);
  commands_->open.store(false, std::memory_order_release);
}

void OutputMixer::release(SoundHandle& sound) {
  if (!release_->try_push(sound)) parked_[parked_count_++] = std::move(sound);
}

void OutputMixer::hand_back_parked() {
  while (parked_count_ > 0 && release_->try_push(parked_[parked_count_ - 1])) --parked_count_;
}

void OutputMixer::start_voice(MixerCommand& command) {
  if (role_ == OutputRole::preview && !command.preview) {
    release(command.sound);
    return;
  }
  auto slot = std::ranges::find_if(voices_, [](const MixerVoice& v) { return v.state == MixerVoice::State::empty; });
  if (slot == voices_.end()) {
    // min_element keeps the first of equal ids, so the lowest slot.
    slot = std::ranges::min_element(voices_, {}, &MixerVoice::play_id);
    release(slot->sound);
  }
  MixerVoice& voice = *slot;
  voice.play_id = command.play_id;
  voice.position = command.start_position;
  voice.sound = std::move(command.sound);
  voice.gain = command.gain;
  voice.mic_mode = command.mic_mode;
  voice.loop = command.loop;
  voice.stopping = false;
  if (command.start_position > 0.0) {
    voice.level = fade_step_;
    voice.state = MixerVoice::State::fading_in;
  } else {
    voice.level = 1.0f;
    voice.state = MixerVoice::State::playing;
  }
}

void OutputMixer::take_commands() {
  MixerCommand command;
  while (kParkedReleases - parked_count_ > kVoiceSlots && commands_->queue.try_pop(command)) {
    switch (command.kind) {
      case MixerCommand::Kind::play:
        start_voice(command);
        break;
      case MixerCommand::Kind::stop:
        for (MixerVoice& voice : voices_) {
          if (voice.state != MixerVoice::State::empty && voice.play_id == command.play_id) voice.stopping = true;
        }
        break;
      case MixerCommand::Kind::stop_all:
        for (MixerVoice& voice : voices_) {
          if (voice.state != MixerVoice::State::empty) voice.stopping = true;
        }
        break;
    }
  }
}

void OutputMixer::render(std::span<float> buffer, std::uint16_t channels) {
  hand_back_parked();
  take_commands();
  const bool idle =
      std::ranges::all_of(voices_, [](const MixerVoice& v) { return v.state == MixerVoice::State::empty; });
  if (duck_gain_ == 1.0f && idle) return;

  const std::size_t ch = std::max<std::uint16_t>(channels, 1);
  const std::size_t frames = buffer.size() / ch;
  const float volume =
      (role_ == OutputRole::output ? levels_->sound_volume : levels_->monitor_volume).load(std::memory_order_relaxed);
  const float ramp = (volume - last_volume_) / static_cast<float>(std::max<std::size_t>(frames, 1));

  float target = 1.0f;
  for (const MixerVoice& voice : voices_) {
    if (voice.state != MixerVoice::State::empty && !voice.stopping) target = std::min(target, duck_factor(voice.mic_mode));
  }

  for (std::size_t f = 1; f <= frames; ++f) {
    const float v = last_volume_ + ramp * static_cast<float>(f);
    float sum = 0.0f;
    for (MixerVoice& voice : voices_) {
      if (voice.state == MixerVoice::State::empty) continue;
      const std::vector<float>& samples = voice.sound->samples;
      const auto length = static_cast<double>(samples.size());
      if (samples.empty() || !(voice.level > 0.0f)) {
        voice.level = 0.0f;
        continue;
      }
      if (voice.position >= length) {
        if (!voice.loop || voice.stopping) {
          voice.level = 0.0f;
          continue;
        }
        voice.position = std::fmod(voice.position, length);
      }
      const float value = step_ == 1.0 ? samples[static_cast<std::size_t>(voice.position)]
                                       : catmull_rom(samples, voice.position, voice.loop);
      sum += value * voice.gain * voice.level;
      voice.position += step_;
      if (voice.stopping) {
        voice.level = std::max(voice.level - fade_step_, 0.0f);
      } else if (voice.state == MixerVoice::State::fading_in) {
        voice.level = std::min(voice.level + fade_step_, 1.0f);
        if (voice.level >= 1.0f) voice.state = MixerVoice::State::playing;
      }
    }

    if (duck_gain_ != target) {
      duck_gain_ += (target - duck_gain_) * (target < duck_gain_ ? duck_attack_ : duck_release_);
      if (std::fabs(duck_gain_ - target) <= 0.001f) duck_gain_ = target;
    }

    float* frame = buffer.data() + (f - 1) * ch;
    for (std::size_t c = 0; c < ch; ++c) frame[c] = soft_clip(v * sum + frame[c] * duck_gain_);
  }
  last_volume_ = volume;

  for (MixerVoice& voice : voices_) {
    if (voice.state != MixerVoice::State::empty && !(voice.level > 0.0f)) {
      release(voice.sound);
      voice.state = MixerVoice::State::empty;
    }
  }
}

void render_mix(OutputMixer& mixer, std::span<float> buffer, std::uint16_t channels) { mixer.render(buffer, channels); }

}  // namespace quavora::soundboard
