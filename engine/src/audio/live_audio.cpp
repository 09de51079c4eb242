#include "audio/live_audio.hpp"

#include <algorithm>
#include <utility>

#include "effects/sound_mixer.hpp"

namespace quavora::engine {
namespace {

double buffered_ms(const OutputStats* stats) {
  if (stats == nullptr) return 0.0;
  const auto queued = stats->queued_samples.load(std::memory_order_relaxed);
  const auto rate = stats->sample_rate.load(std::memory_order_relaxed);
  return static_cast<double>(queued) * 1000.0 / static_cast<double>(std::max<std::uint64_t>(rate, 1));
}

OwnerReply wait_reply(Receiver<OwnerReply>& reply, std::string_view timeout_text) {
  auto answer = reply.recv_for(kCommandTimeout);
  if (!answer) return std::unexpected(std::string(timeout_text));
  return *answer;
}

template <class Command>
OwnerReply send_command(LiveAudio& live, Command command, Receiver<OwnerReply>& reply,
                        std::string_view timeout_text) {
  const auto sent = live.commands.send_for(AudioCommand(std::move(command)), kCommandTimeout);
  if (!sent) {
    if (sent.error() == SendError::timeout) return std::unexpected(std::string(timeout_text));
    return std::unexpected(audio_thread_error_text(live));
  }
  return wait_reply(reply, timeout_text);
}

}  // namespace

LiveAudio& LiveAudio::operator=(LiveAudio&& other) noexcept {
  if (this != &other) {
    release();
    commands = std::move(other.commands);
    status = std::move(other.status);
    output_stats = std::move(other.output_stats);
    monitor_stats = std::move(other.monitor_stats);
    owner = std::move(other.owner);
    finished = std::move(other.finished);
    stopped_ = other.stopped_;
  }
  return *this;
}

LiveAudio::~LiveAudio() { release(); }

void LiveAudio::release() {
  if (status) stop_live_audio(*this);
  if (owner.joinable()) owner.detach();
}

void stop_live_audio(LiveAudio& live) {
  if (std::exchange(live.stopped_, true)) return;
  clear_mixer();
  (void)live.commands.try_send(StopCommand{});
  live.commands.reset();
  if (live.owner.joinable()) live.owner.join();
}

LiveStats snapshot_session(const LiveAudio& live) {
  LiveStats copy;
  {
    std::lock_guard lock(live.status->mutex);
    copy = live.status->stats;
  }
  copy.output_buffered_ms = buffered_ms(live.output_stats.get());
  copy.monitor_buffered_ms = buffered_ms(live.monitor_stats.get());
  return copy;
}

std::string audio_thread_error_text(const LiveAudio& live) {
  std::lock_guard lock(live.status->mutex);
  if (live.status->stats.error) return "Ostrel audio thread is not running: " + *live.status->stats.error;
  return "Ostrel audio thread is not running.";
}

OwnerReply send_set_effect(LiveAudio& live, std::optional<EffectChain> effect) {
  auto [reply_sender, reply] = make_channel<OwnerReply>(1);
  return send_command(live, SetEffectCommand{std::move(effect), std::move(reply_sender)}, reply,
                      "Timed out while changing the effect.");
}

OwnerReply send_set_monitor(LiveAudio& live, std::optional<std::string> device) {
  auto [reply_sender, reply] = make_channel<OwnerReply>(1);
  return send_command(live, SetMonitorCommand{std::move(device), std::move(reply_sender)}, reply,
                      "Timed out while changing the monitoring device.");
}

}  // namespace quavora::engine
