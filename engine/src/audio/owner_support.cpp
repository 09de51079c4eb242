#include "audio/owner_support.hpp"

#include <mutex>
#include <utility>

#include "audio/input_callback.hpp"
#include "audio/test_input.hpp"
#include "quavora/platform/realtime.hpp"

namespace quavora::engine {

void set_effect_status(LiveStatusCell& status, const EffectsStage& stage) {
  const auto& effect = stage.current;
  std::lock_guard lock(status.mutex);
  auto& s = status.stats;
  s.effect_id = effect ? std::optional(effect->id) : std::nullopt;
  s.effect_name = effect ? std::optional(effect->name) : std::nullopt;
  s.effect_latency_ms = effect_latency_ms(stage);
}

void smooth(std::optional<double>& value, double sample) { value = value ? 0.7 * *value + 0.3 * sample : sample; }

bool handle_owner_command(AudioCommand& command, EffectsStage& effects, std::optional<OutputStage>& monitor) {
  Retired retired;
  if (auto* set = std::get_if<SetEffectCommand>(&command)) {
    if (set->ticket->take()) {
      retired.effects = set_effect_chain(effects, std::move(set->effect), std::move(set->resamplers));
    } else {
      retired.unapplied = std::move(set->effect);
      retired.effects.unused = std::move(set->resamplers);
    }
    return set->reply.try_send(std::move(retired)).has_value();
  }
  if (auto* change = std::get_if<SetMonitorCommand>(&command)) {
    retired.monitor = change->ticket->take() ? std::exchange(monitor, std::move(change->monitor))
                                             : std::move(change->monitor);
    return change->reply.try_send(std::move(retired)).has_value();
  }
  return true;
}

namespace {

// The ring and error channels of a pipeline's microphone, and the test input or what
// `open_stream` opens on them.
template <class OpenStream>
std::expected<OwnerInput, std::string> open_owner_input_with(const std::optional<std::string>& test_input,
                                                             std::shared_ptr<InputCounters> counters,
                                                             OpenStream open_stream) {
  OwnerInput input;
  auto [block_sender, block_receiver] = make_ring_channel<InputBlock>(kInputChannelSlots);
  auto [error_sender, error_receiver] = make_channel<std::string>(1);
  input.blocks = std::move(block_receiver);
  input.errors = std::move(error_receiver);
  auto errors = std::make_shared<DeviceLossCell>();
  errors->sender = std::move(error_sender);
  if (test_input) {
    auto samples = load_test_input_wav(*test_input);
    if (!samples) return std::unexpected(samples.error());
    // The test input holds a sender of the error channel, which keeps it open while it runs.
    auto started = start_test_input(std::move(*samples), std::move(block_sender), errors->sender, std::move(counters));
    if (!started) return std::unexpected(started.error());
    input.sample_rate = kTestInputRate;
  } else {
    auto opened = open_stream(std::move(block_sender), std::move(counters), errors);
    if (!opened) return std::unexpected(opened.error());
    input.stream = std::move(opened->stream);
    input.sample_rate = opened->sample_rate;
  }
  return input;
}

}  // namespace

std::expected<OwnerInput, std::string> open_owner_input(audio::AudioHost& host, std::string_view device,
                                                        const std::optional<std::string>& test_input,
                                                        std::uint32_t min_frames, std::uint32_t frames_at_48k,
                                                        std::shared_ptr<InputCounters> counters) {
  return open_owner_input_with(test_input, std::move(counters), [&](auto blocks, auto counts, auto errors) {
    return open_input_stream(host, device, min_frames, frames_at_48k, std::move(blocks), std::move(counts),
                             std::move(errors));
  });
}

std::expected<OwnerInput, std::string> open_owner_input(audio::AudioHost& host, audio::DeviceId device,
                                                        const audio::StreamConfig& config,
                                                        const std::optional<std::string>& test_input,
                                                        std::uint32_t min_frames, std::uint32_t frames_at_48k,
                                                        std::shared_ptr<InputCounters> counters) {
  return open_owner_input_with(test_input, std::move(counters), [&](auto blocks, auto counts, auto errors) {
    return open_input_stream(host, device, config, min_frames, frames_at_48k, std::move(blocks), std::move(counts),
                             std::move(errors));
  });
}

std::optional<std::string> device_loss_text(Receiver<std::string>& receiver, std::string_view closed_text) {
  auto text = receiver.try_recv();
  if (text) return std::move(*text);
  if (text.error() == RecvError::disconnected) return std::string(closed_text);
  return std::nullopt;
}

void ask_realtime_scheduling() { (void)platform::make_thread_realtime(0, {.priority = 3}); }

std::string input_closed_text(const InputCounters& counters) {
  if (counters.clock_lost.load(std::memory_order_relaxed)) {
    return input_stream_error_text("the audio clock could not be read");
  }
  return std::string(kInputDisconnectedText);
}

}  // namespace quavora::engine
