#include <algorithm>
#include <cmath>
#include <utility>

#include "bounded_queue.hpp"
#include "quavora/soundboard/mixer.hpp"

namespace quavora::soundboard {
namespace {

using std::chrono::steady_clock;

constexpr double kRate = 48000.0;

steady_clock::duration seconds_of(std::size_t samples) {
  return std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(samples) / kRate));
}

}  // namespace

SoundMixer::SoundMixer(Clock clock)
    : clock_(std::move(clock)),
      release_(std::make_shared<ReleaseQueue>(kReleaseSlots)),
      levels_(std::make_shared<MixerLevels>()) {}

SoundMixer::~SoundMixer() = default;

void SoundMixer::drain_released_sounds() {
  SoundHandle sound;
  while (release_->try_pop(sound)) sound.reset();
}

// Forgets the plays whose end has passed, and their sounds: an entry kept after its record would
// pin the sound in memory until the next output registration.
void SoundMixer::prune_expired_plays(steady_clock::time_point now) {
  std::erase_if(plays_, [&](const PlayRecord& record) {
    if (!record.end || *record.end > now) return false;
    play_sounds_.erase(record.play_id);
    return true;
  });
}

// Sends without waiting, in registration order; a full output misses the command, a gone one
// leaves the list.
void SoundMixer::send_to_outputs(const MixerCommand& command) {
  std::erase_if(outputs_, [&](const std::shared_ptr<detail::CommandChannel>& output) {
    if (!output->open.load(std::memory_order_acquire)) return true;
    MixerCommand copy = command;
    (void)output->queue.try_push(copy);
    return false;
  });
}

void SoundMixer::stop_play_locked(std::uint64_t play_id) {
  std::erase_if(plays_, [play_id](const PlayRecord& record) { return record.play_id == play_id; });
  play_sounds_.erase(play_id);
  send_to_outputs(MixerCommand{.kind = MixerCommand::Kind::stop, .play_id = play_id});
}

void SoundMixer::stop_play(std::uint64_t play_id) {
  const std::scoped_lock lock(mutex_);
  stop_play_locked(play_id);
}

void SoundMixer::stop_plays_of_sound(std::string_view sound_id) {
  const std::scoped_lock lock(mutex_);
  std::vector<std::uint64_t> ids;
  for (const PlayRecord& record : plays_) {
    if (record.sound_id == sound_id) ids.push_back(record.play_id);
  }
  for (const std::uint64_t id : ids) stop_play_locked(id);
}

void SoundMixer::clear() {
  const std::scoped_lock lock(mutex_);
  plays_.clear();
  play_sounds_.clear();
  send_to_outputs(MixerCommand{.kind = MixerCommand::Kind::stop_all});
}

std::vector<PlayRecord> SoundMixer::current_plays() {
  const std::scoped_lock lock(mutex_);
  prune_expired_plays(clock_());
  return plays_;
}

std::unique_ptr<OutputMixer> SoundMixer::register_output(OutputRole role, std::uint32_t device_rate) {
  auto channel = std::make_shared<detail::CommandChannel>();
  {
    const std::scoped_lock lock(mutex_);
    const auto now = clock_();
    prune_expired_plays(now);
    std::erase_if(play_sounds_, [this](const auto& entry) {
      return std::ranges::none_of(plays_, [&](const PlayRecord& record) { return record.play_id == entry.first; });
    });
    for (const PlayRecord& record : plays_) {
      const auto entry = play_sounds_.find(record.play_id);
      if (entry == play_sounds_.end()) continue;
      const PlaySound& play = entry->second;
      const double elapsed =
          record.start > now ? 0.0 : std::chrono::duration<double>(now - record.start).count() * kRate;
      const auto count = static_cast<double>(play.sound->samples.size());
      const double position = record.loop && count > 0 ? std::fmod(elapsed, count) : elapsed;
      if (count == 0 || position >= count) continue;
      MixerCommand command{.kind = MixerCommand::Kind::play,
                           .mic_mode = record.mic_mode,
                           .loop = record.loop,
                           .preview = play.preview,
                           .gain = play.gain,
                           .play_id = record.play_id,
                           .start_position = std::max(position, 1.0),
                           .sound = play.sound};
      (void)channel->queue.try_push(command);
    }
    outputs_.push_back(channel);
  }
  if (role != OutputRole::preview) levels_->open_outputs.fetch_add(1, std::memory_order_relaxed);
  return std::make_unique<OutputMixer>(release_, std::move(channel), levels_, device_rate, role);
}

PlayOutcome SoundMixer::play(const PlayRequest& request) {
  const std::scoped_lock lock(mutex_);
  const auto now = clock_();
  prune_expired_plays(now);
  std::vector<std::uint64_t> previous;
  for (const PlayRecord& record : plays_) {
    if (record.sound_id == request.sound_id) previous.push_back(record.play_id);
  }
  if (request.retrigger != RetriggerMode::overlap) {
    for (const std::uint64_t id : previous) stop_play_locked(id);
    if (request.retrigger == RetriggerMode::toggle && !previous.empty()) return PlayOutcome{.stopped = true};
  }
  while (plays_.size() >= kMaxPlays) stop_play_locked(plays_.front().play_id);

  const std::uint64_t play_id = next_play_id_++;
  send_to_outputs(MixerCommand{.kind = MixerCommand::Kind::play,
                               .mic_mode = request.mic_mode,
                               .loop = request.loop,
                               .preview = request.preview,
                               .gain = request.gain,
                               .play_id = play_id,
                               .start_position = 0.0,
                               .sound = request.sound});
  play_sounds_[play_id] = PlaySound{.sound = request.sound, .gain = request.gain, .preview = request.preview};
  plays_.push_back(PlayRecord{
      .sound_id = request.sound_id,
      .start = now,
      .end = request.loop ? std::nullopt : std::optional(now + seconds_of(request.sound->samples.size())),
      .play_id = play_id,
      .loop = request.loop,
      .mic_mode = request.mic_mode,
  });
  return PlayOutcome{.play_id = play_id};
}

SoundMixer& sound_mixer() {
  // Never destroyed: audio threads may still hold output mixers at exit.
  static SoundMixer* const mixer = new SoundMixer();
  return *mixer;
}

}  // namespace quavora::soundboard
