#include "audio/live_audio.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "audio/sound_mixer.hpp"

namespace quavora::engine {
namespace {

double buffered_ms(const OutputStats* stats) {
  if (stats == nullptr) return 0.0;
  const auto queued = stats->queued_samples.load(std::memory_order_relaxed);
  const auto rate = stats->sample_rate.load(std::memory_order_relaxed);
  return static_cast<double>(queued) * 1000.0 / static_cast<double>(std::max<std::uint64_t>(rate, 1));
}

template <class Command>
CommandReply send_command(LiveAudio& live, Command command, Receiver<CommandReply> reply,
                          std::string_view timeout_text) {
  live.let_go_of_withdrawn();
  const auto ticket = command.ticket;
  const auto sent = live.commands.send_for(AudioCommand(std::move(command)), live.command_timeout);
  if (!sent) {
    if (sent.error() == SendError::timeout) return std::unexpected(std::string(timeout_text));
    return std::unexpected(audio_thread_error_text(live));
  }
  auto answer = reply.recv_for(live.command_timeout);
  if (!answer && answer.error() == RecvError::timeout) {
    if (ticket->withdraw()) {
      live.keep_withdrawn(std::move(reply), ticket);
      return std::unexpected(std::string(timeout_text));
    }
    // The owner took it just now: its answer is on the way.
    answer = reply.recv_for(live.command_timeout);
  }
  if (!answer) {
    if (answer.error() == RecvError::timeout) return std::unexpected(std::string(timeout_text));
    return std::unexpected(audio_thread_error_text(live));
  }
  // The owner lets go of its end of the reply just after answering: waiting for that leaves the
  // channel's last reference, and its freeing, to this thread.
  (void)reply.recv_for(live.command_timeout);
  return std::move(*answer);
}

}  // namespace

LiveAudio& LiveAudio::operator=(LiveAudio&& other) noexcept {
  if (this != &other) {
    release();
    commands = std::move(other.commands);
    status = std::move(other.status);
    output_stats = std::move(other.output_stats);
    monitor_stats = std::move(other.monitor_stats);
    shape = std::move(other.shape);
    owner = std::move(other.owner);
    finished = std::move(other.finished);
    command_timeout = other.command_timeout;
    withdrawn_ = std::move(other.withdrawn_);
    stopped_ = other.stopped_;
  }
  return *this;
}

LiveAudio::~LiveAudio() { release(); }

void LiveAudio::keep_withdrawn(Receiver<CommandReply> reply, std::shared_ptr<CommandTicket> ticket) {
  withdrawn_.push_back({std::move(reply), std::move(ticket)});
}

void LiveAudio::let_go_of_withdrawn() {
  std::erase_if(withdrawn_, [](Withdrawn& kept) {
    for (;;) {
      auto handed_back = kept.reply.try_recv();
      if (!handed_back) return handed_back.error() == RecvError::disconnected;
    }
  });
}

void LiveAudio::release() {
  if (status) stop_live_audio(*this);
  if (owner.joinable()) owner.detach();
}

void LiveAudio::stop(bool silence_soundboard) {
  if (std::exchange(stopped_, true)) return;
  if (silence_soundboard) clear_mixer();
  (void)commands.try_send(StopCommand{});
  commands.reset();
  if (owner.joinable()) owner.join();
  let_go_of_withdrawn();
}

void stop_live_audio(LiveAudio& live) { live.stop(true); }

void retire_live_audio(LiveAudio& live) { live.stop(false); }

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

// The status record is written here, not by the owner: a reader may hold its lock.
OwnerReply send_set_effect(LiveAudio& live, std::optional<EffectChain> effect) {
  const std::uint64_t rate = live.shape->effects_rate;
  std::optional<std::string> id, name;
  if (effect) std::tie(id, name) = std::pair(effect->id, effect->name);
  const double latency_ms = effect_latency_ms(effect, rate);
  auto resamplers = effect ? make_effects_resamplers(rate) : EffectsResamplers{};
  auto [reply_sender, reply] = make_channel<CommandReply>(1);
  auto retired = send_command(live, SetEffectCommand{std::move(effect), std::move(resamplers), std::move(reply_sender)},
                              std::move(reply), "Timed out while changing the effect.");
  if (!retired) return std::unexpected(retired.error());
  std::lock_guard lock(live.status->mutex);
  auto& s = live.status->stats;
  s.effect_id = std::move(id);
  s.effect_name = std::move(name);
  s.effect_latency_ms = latency_ms;
  return {};
}

// The monitor's stream opens here and the one it replaces closes here.
OwnerReply send_set_monitor(LiveAudio& live, std::optional<std::string> device) {
  if (!live.owner_running()) return std::unexpected(audio_thread_error_text(live));
  std::optional<OutputStage> monitor;
  if (device) {
    const PipelineShape& shape = *live.shape;
    auto opened = open_named_output(*shape.host, *device, shape.source_rate, shape.start_threshold_ms,
                                    live.monitor_stats, OutputRole::monitor, shape.buffer_ms);
    if (!opened) return std::unexpected(opened.error());
    monitor = std::move(*opened);
  }
  auto [reply_sender, reply] = make_channel<CommandReply>(1);
  auto retired = send_command(live, SetMonitorCommand{std::move(monitor), std::move(reply_sender)},
                              std::move(reply), "Timed out while changing the monitoring device.");
  if (!retired) return std::unexpected(retired.error());
  retired->monitor.reset();
  if (!device) live.monitor_stats->queued_samples.store(0, std::memory_order_relaxed);
  std::lock_guard lock(live.status->mutex);
  live.status->stats.monitor_device = std::move(device);
  return {};
}

}  // namespace quavora::engine
