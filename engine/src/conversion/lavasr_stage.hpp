#pragma once
// Bandwidth extension of the converter's 16 kHz output to 48 kHz with the LavaSR model: fixed
// 1.28 s windows of history, emitted audio and lookahead, outputs joined by a crossfade and gated.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/model_slot.hpp"

namespace quavora::engine {

inline constexpr std::size_t kLavaSrWindow = 20'480;  // model input at 16 kHz; its output is 3× as long at 48 kHz

// Lengths are 16 kHz samples unless stated. A window is history_samples of past, current_samples
// to emit, then future_samples + smooth_samples of lookahead.
struct LavaSrStage {
  std::deque<float> pending_audio;  // buffered mode: not yet upsampled, after the next window's history
  std::deque<float> pending_gains;  // buffered mode: the gate gains of pending_audio
  std::vector<float> past_input;    // direct mode: the last history_samples emitted samples
  std::optional<std::vector<float>> previous_tail;  // 48 kHz: model output after the last emitted part
  std::uint64_t current_samples = 0;
  std::uint64_t future_samples = 0;
  std::uint64_t smooth_samples = 0;  // crossfade overlap (3× at 48 kHz)
  std::uint64_t history_samples = 0;
  bool phase_align = false;  // align the previous tail before crossfading
};

struct LavaSrOutput {
  std::vector<float> audio;  // 48 kHz audio of one emission interval
  double ms = 0;             // the stage's time; 0 when the model was skipped
};

// A new stage for windows of current + future + smooth ms (at most 1,280 in all).
std::expected<LavaSrStage, std::string> check_lavasr_window(std::uint64_t current_ms, std::uint64_t future_ms,
                                                            std::uint64_t smooth_ms, bool phase_align);

// Changes the emission interval between direct-mode calls; a refused interval changes nothing.
std::expected<void, std::string> check_lavasr_interval(LavaSrStage& stage, std::uint64_t ms);

// Direct mode: one converter step (its emitted audio, synthesised lookahead and gate gains) to
// 3 × current_samples values at 48 kHz. Holds models.mutex only for the model call; a refused
// call changes nothing.
std::expected<LavaSrOutput, std::string> run_live_lavasr(LavaSrStage& stage, std::span<const float> audio,
                                                         std::span<const float> lookahead,
                                                         std::span<const float> gate_gains, ModelSet& models);

// Buffered mode: queues any amount of converter output with its gains and returns one item per
// window that the real following output completes. A failed window stays queued.
std::expected<std::vector<LavaSrOutput>, std::string> run_buffered_lavasr(LavaSrStage& stage,
                                                                          std::span<const float> audio,
                                                                          std::span<const float> gate_gains,
                                                                          ModelSet& models);

}  // namespace quavora::engine
