#pragma once
// The handle of a running live pipeline and the commands its owner thread answers.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/live_stats.hpp"
#include "audio/output_stage.hpp"
#include "effects/effects_services.hpp"
#include "effects/effects_stage.hpp"
#include "quavora/common/channel.hpp"
#include "quavora/common/named_thread.hpp"

namespace quavora::engine {

using OwnerReply = std::expected<void, std::string>;

// What a command took out of the pipeline, handed back to its sender to be let go of there: the
// owner's thread runs at real-time priority and neither frees nor closes streams. A command its
// sender withdrew comes back whole: its chain in `unapplied`, its resamplers in
// `effects.unused`, its monitor in `monitor`.
struct Retired {
  RetiredEffects effects;
  std::optional<OutputStage> monitor;
  std::optional<EffectChain> unapplied;
};
using CommandReply = std::expected<Retired, std::string>;

// Decides between the owner applying a command and its sender giving up waiting: whichever comes
// first. Lock-free; neither side waits on it.
class CommandTicket {
 public:
  bool take() { return settle(kTaken); }          // the owner: apply it
  bool withdraw() { return settle(kWithdrawn); }  // the sender: never apply it

 private:
  static constexpr int kPending = 0;
  static constexpr int kTaken = 1;
  static constexpr int kWithdrawn = 2;
  bool settle(int to) {
    int pending = kPending;
    return state_.compare_exchange_strong(pending, to, std::memory_order_acq_rel);
  }
  std::atomic<int> state_{kPending};
};

// A change is made ready by its sender, off the owner's thread: the chain with the resamplers a
// stage at another rate than 48 kHz needs, the monitor's stream opened. The ticket is the last
// member, so the owner lets go of it before its end of the reply.
struct SetEffectCommand {
  std::optional<EffectChain> effect;
  EffectsResamplers resamplers;
  Sender<CommandReply> reply;
  std::shared_ptr<CommandTicket> ticket = std::make_shared<CommandTicket>();
};
struct StopCommand {};
struct SetMonitorCommand {
  std::optional<OutputStage> monitor;  // none: monitoring off
  Sender<CommandReply> reply;
  std::shared_ptr<CommandTicket> ticket = std::make_shared<CommandTicket>();
};
using AudioCommand = std::variant<SetEffectCommand, StopCommand, SetMonitorCommand>;

inline constexpr std::size_t kCommandSlots = 8;
inline constexpr auto kOpenTimeout = std::chrono::seconds(10);
inline constexpr auto kCommandTimeout = std::chrono::seconds(5);

// What a command's sender needs of a pipeline to make a change ready: the rate of its effects
// stage and where its monitor output opens. Written by the owner before it answers its opening.
struct PipelineShape {
  audio::AudioHost* host = nullptr;
  std::uint64_t effects_rate = kEffectsRate;
  std::uint32_t source_rate = 0;  // of the monitor's samples
  double start_threshold_ms = 0;
  double buffer_ms = 0;
};

class LiveAudio {
 public:
  LiveAudio() = default;
  LiveAudio(LiveAudio&&) noexcept = default;
  LiveAudio& operator=(LiveAudio&& other) noexcept;
  // Stops the pipeline, then lets go of everything (an owner that was not joined is detached).
  ~LiveAudio();

  Sender<AudioCommand> commands;
  std::shared_ptr<LiveStatusCell> status;
  std::shared_ptr<OutputStats> output_stats;
  std::shared_ptr<OutputStats> monitor_stats;
  std::shared_ptr<PipelineShape> shape = std::make_shared<PipelineShape>();
  NamedThread owner;
  std::shared_ptr<std::atomic<bool>> finished;  // set by the owner thread when it ends
  std::chrono::milliseconds command_timeout = kCommandTimeout;  // each wait of a command's sender

  // The owner thread is there and has not finished.
  bool owner_running() const { return owner.joinable() && finished && !finished->load(); }

  // A command withdrawn after its time: its reply is kept until the owner has handed the command
  // back and let go of it, so that everything is freed here, never on the owner's thread.
  void keep_withdrawn(Receiver<CommandReply> reply, std::shared_ptr<CommandTicket> ticket);
  // Lets go of what withdrawn commands handed back; the ones still out are kept.
  void let_go_of_withdrawn();
  std::size_t withdrawn_count() const { return withdrawn_.size(); }

 private:
  struct Withdrawn {
    Receiver<CommandReply> reply;
    std::shared_ptr<CommandTicket> ticket;
  };
  std::vector<Withdrawn> withdrawn_;

  friend void stop_live_audio(LiveAudio& live);
// The same, but the soundboard plays on: for a pipeline that handed over to the next one, whose
// outputs carry the sounds from there.
void retire_live_audio(LiveAudio& live);
  friend void retire_live_audio(LiveAudio& live);
  void release();
  void stop(bool silence_soundboard);
  bool stopped_ = false;
};

// Silences the soundboard, asks the owner to stop and waits for it. Never hangs on a busy
// owner: the command sender is dropped before the join, which ends the owner too. Only the
// first call on a handle does anything, so a stopped handle that goes later leaves the
// soundboard alone.
void stop_live_audio(LiveAudio& live);

// A copy of the record with the buffered figures filled from the statistics cells.
LiveStats snapshot_session(const LiveAudio& live);

// "Ostrel audio thread is not running." with the recorded error, if any.
std::string audio_thread_error_text(const LiveAudio& live);

// Sends SetEffect / SetMonitor and waits for the reply; both waits are bounded by the handle's
// `command_timeout`. One that times out is withdrawn: never applied later, its reply kept until the
// owner has handed it back.
OwnerReply send_set_effect(LiveAudio& live, std::optional<EffectChain> effect);
OwnerReply send_set_monitor(LiveAudio& live, std::optional<std::string> device);

}  // namespace quavora::engine
