#pragma once
// The handle of a running live pipeline and the commands its owner thread answers.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/live_stats.hpp"
#include "effects/effects_services.hpp"
#include "quavora/common/channel.hpp"
#include "quavora/common/named_thread.hpp"

namespace quavora::engine {

using OwnerReply = std::expected<void, std::string>;

struct SetEffectCommand {
  std::optional<EffectChain> effect;
  Sender<OwnerReply> reply;
};
struct StopCommand {};
struct SetMonitorCommand {
  std::optional<std::string> device;
  Sender<OwnerReply> reply;
};
using AudioCommand = std::variant<SetEffectCommand, StopCommand, SetMonitorCommand>;

inline constexpr std::size_t kCommandSlots = 8;
inline constexpr auto kOpenTimeout = std::chrono::seconds(10);
inline constexpr auto kCommandTimeout = std::chrono::seconds(5);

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
  NamedThread owner;
  std::shared_ptr<std::atomic<bool>> finished;  // set by the owner thread when it ends

  // The owner thread is there and has not finished.
  bool owner_running() const { return owner.joinable() && finished && !finished->load(); }

 private:
  friend void stop_live_audio(LiveAudio& live);
  void release();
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

// Sends SetEffect / SetMonitor and waits for the reply; both waits are bounded.
OwnerReply send_set_effect(LiveAudio& live, std::optional<EffectChain> effect);
OwnerReply send_set_monitor(LiveAudio& live, std::optional<std::string> device);

}  // namespace quavora::engine
