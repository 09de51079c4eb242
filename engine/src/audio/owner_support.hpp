#pragma once
// What the voice and effects-only pipeline owners share: the effect fields of the status, the
// effect and monitor commands, the texts of lost devices, and the smoothing of measurements.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/input_block.hpp"
#include "audio/live_audio.hpp"
#include "audio/output_stage.hpp"
#include "effects/effects_stage.hpp"
#include "quavora/platform/audio.hpp"

namespace quavora::engine {

inline constexpr std::string_view kInputDisconnectedText = "The input device disconnected. Reconnect it and start again.";
inline constexpr std::string_view kOutputDisconnectedText =
    "The output device disconnected. Check your output in Settings and start again.";

// effectId, effectName and effectLatencyMs from the stage's current effect.
void set_effect_status(LiveStatusCell& status, const EffectsStage& stage);

// First value as is, then 0.7 × old + 0.3 × new.
void smooth(std::optional<double>& value, double sample);

// Answers SetEffect and SetMonitor with what they took out of the pipeline, or, when the sender
// withdrew the command, with the command's own change unapplied; Stop is the caller's to handle.
// Allocates nothing and frees nothing: the sender made the change ready and lets go of what comes
// back. False when the answer found no receiver (and was let go of here).
bool handle_owner_command(AudioCommand& command, EffectsStage& effects, std::optional<OutputStage>& monitor);

// A pipeline's microphone: the input stream (none with a test input), its rate, and the channels
// of its blocks and of its errors.
struct OwnerInput {
  std::unique_ptr<audio::Stream> stream;
  std::uint32_t sample_rate = 0;
  RingReceiver<InputBlock> blocks;
  Receiver<std::string> errors;
};

// Opens the named input device (a fixed buffer of max(min_frames, rate × frames_at_48k / 48,000)
// frames, else the default), or starts the test input at 16 kHz in its place.
std::expected<OwnerInput, std::string> open_owner_input(audio::AudioHost& host, std::string_view device,
                                                        const std::optional<std::string>& test_input,
                                                        std::uint32_t min_frames, std::uint32_t frames_at_48k,
                                                        std::shared_ptr<InputCounters> counters);
// The same on an input device already looked up, with the Float32 configuration chosen for it.
std::expected<OwnerInput, std::string> open_owner_input(audio::AudioHost& host, audio::DeviceId device,
                                                        const audio::StreamConfig& config,
                                                        const std::optional<std::string>& test_input,
                                                        std::uint32_t min_frames, std::uint32_t frames_at_48k,
                                                        std::shared_ptr<InputCounters> counters);

// The text that ends a loop when a device-loss (or input-error) channel is ready: its message, or
// `closed_text` once every sender is gone; none when nothing is there.
std::optional<std::string> device_loss_text(Receiver<std::string>& receiver, std::string_view closed_text);

// Asks for real-time scheduling for the calling thread (directly, else from RTKit), below the
// audio server connection's own thread, so that a busy machine does not starve the queue it
// feeds; kept as it is where that is not granted. For threads whose work per block is small and
// bounded.
void ask_realtime_scheduling();

// The text that ends a loop whose input-block ring was closed: the lost time base its callback
// reported, or the input gone.
std::string input_closed_text(const InputCounters& counters);

}  // namespace quavora::engine
