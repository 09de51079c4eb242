#pragma once
// The soundboard mixer: one OutputMixer per output stream mixes up to 12 playing sounds over the
// voice in the stream's audio callback, and the process-wide SoundMixer registry starts and stops
// plays on every output and replays running plays into outputs opened later.
//
// Audio callbacks talk to the rest only through lock-free bounded queues: commands in, finished
// sound handles out (so sound memory is freed on other threads).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/sounds/prepare.hpp"

namespace quavora::soundboard {

using SoundHandle = std::shared_ptr<const sounds::PreparedSound>;

enum class MicMode : std::uint8_t { mix = 0, duck = 1, replace = 2 };
enum class OutputRole : std::uint8_t { output = 0, monitor = 1, preview = 2 };
enum class RetriggerMode : std::uint8_t { restart, overlap, toggle };

inline constexpr std::size_t kVoiceSlots = 12;
inline constexpr std::size_t kCommandSlots = 64;
inline constexpr std::size_t kReleaseSlots = 48;
// Sound handles an output mixer keeps while the release queue is full.
inline constexpr std::size_t kParkedReleases = 2 * kVoiceSlots;
inline constexpr std::size_t kMaxPlays = 8;
inline constexpr float kInitialVolume = 0.596f;

// Shared by the registry, the output mixers and the volume route; read by audio callbacks.
struct MixerLevels {
  std::atomic<std::uint64_t> open_outputs{0};  // live outputs of role output or monitor
  std::atomic<float> sound_volume{kInitialVolume};
  std::atomic<float> monitor_volume{kInitialVolume};
};

struct MixerCommand {
  enum class Kind : std::uint8_t { play, stop, stop_all };
  Kind kind = Kind::stop_all;
  MicMode mic_mode = MicMode::mix;
  bool loop = false;
  bool preview = false;
  float gain = 1.0f;
  std::uint64_t play_id = 0;
  double start_position = 0.0;  // in samples of the sound
  SoundHandle sound;
};

namespace detail {
template <class T>
class BoundedQueue;
struct CommandChannel;
}  // namespace detail

using ReleaseQueue = detail::BoundedQueue<SoundHandle>;

struct MixerVoice {
  enum class State : std::uint8_t { playing = 0, fading_in = 1, empty = 2 };
  std::uint64_t play_id = 0;
  double position = 0.0;
  SoundHandle sound;
  float gain = 1.0f;
  float level = 0.0f;
  MicMode mic_mode = MicMode::mix;
  bool loop = false;
  bool stopping = false;
  State state = State::empty;
};

// The mixer of one output stream. Built by SoundMixer::register_output; destroyed with its stream.
class OutputMixer {
 public:
  OutputMixer(std::shared_ptr<ReleaseQueue> release, std::shared_ptr<detail::CommandChannel> commands,
              std::shared_ptr<MixerLevels> levels, std::uint32_t device_rate, OutputRole role);
  ~OutputMixer();
  OutputMixer(const OutputMixer&) = delete;
  OutputMixer& operator=(const OutputMixer&) = delete;

  // Mixes the playing sounds into `buffer` (interleaved, already holding the voice) in place.
  // Never blocks, allocates or frees: a sound it lets go of goes to the release queue, or waits
  // for room there.
  void render(std::span<float> buffer, std::uint16_t channels);

  const std::array<MixerVoice, kVoiceSlots>& voices() const { return voices_; }
  float duck_gain() const { return duck_gain_; }

 private:
  void take_commands();
  void start_voice(MixerCommand& command);
  void release(SoundHandle& sound);
  void hand_back_parked();

  std::shared_ptr<ReleaseQueue> release_;
  std::shared_ptr<detail::CommandChannel> commands_;
  std::array<MixerVoice, kVoiceSlots> voices_{};
  // Handles the release queue had no room for. A command is taken only while there is room here
  // for its handle and for every voice's, so releasing never has to free.
  std::array<SoundHandle, kParkedReleases> parked_{};
  std::size_t parked_count_ = 0;
  std::shared_ptr<MixerLevels> levels_;
  double step_;
  float fade_step_;
  float duck_attack_;
  float duck_release_;
  float duck_gain_ = 1.0f;
  float last_volume_;
  OutputRole role_;
};

void render_mix(OutputMixer& mixer, std::span<float> buffer, std::uint16_t channels);

struct PlayRecord {
  std::string sound_id;
  std::chrono::steady_clock::time_point start;
  std::optional<std::chrono::steady_clock::time_point> end;  // none when looping
  std::uint64_t play_id = 0;
  bool loop = false;
  MicMode mic_mode = MicMode::mix;
};

struct PlayRequest {
  std::string sound_id;
  SoundHandle sound;
  RetriggerMode retrigger = RetriggerMode::restart;
  MicMode mic_mode = MicMode::mix;
  bool loop = false;
  bool preview = false;
  float gain = 1.0f;  // linear
};

// What a play registration did: a new play, or (toggle) stopped plays of the sound.
struct PlayOutcome {
  std::optional<std::uint64_t> play_id;
  bool stopped = false;
};

class SoundMixer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit SoundMixer(Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~SoundMixer();

  const std::shared_ptr<MixerLevels>& levels() const { return levels_; }

  // Frees the sound handles the output mixers handed back.
  void drain_released_sounds();

  // Registers a newly opened output, replays the running plays into it and returns its mixer.
  std::unique_ptr<OutputMixer> register_output(OutputRole role, std::uint32_t device_rate);

  // Play registration under the registry lock; the caller drains the release queue first.
  PlayOutcome play(const PlayRequest& request);
  void stop_play(std::uint64_t play_id);
  void stop_plays_of_sound(std::string_view sound_id);
  // Forgets every play and tells every output to fade everything out.
  void clear();
  // The running plays, expired ones pruned first.
  std::vector<PlayRecord> current_plays();

 private:
  struct PlaySound {
    SoundHandle sound;
    float gain = 1.0f;
    bool preview = false;
  };

  void prune_expired_plays(std::chrono::steady_clock::time_point now);
  void stop_play_locked(std::uint64_t play_id);
  void send_to_outputs(const MixerCommand& command);

  Clock clock_;
  std::shared_ptr<ReleaseQueue> release_;
  std::shared_ptr<MixerLevels> levels_;
  std::mutex mutex_;  // guards the registry below
  std::vector<std::shared_ptr<detail::CommandChannel>> outputs_;
  std::vector<PlayRecord> plays_;
  std::map<std::uint64_t, PlaySound> play_sounds_;
  std::uint64_t next_play_id_ = 1;
};

// The engine's mixer, created on first use and never destroyed.
SoundMixer& sound_mixer();

}  // namespace quavora::soundboard
