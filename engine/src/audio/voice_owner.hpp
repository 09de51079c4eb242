#pragma once
// The voice pipeline: microphone, 16 kHz, streaming conversion, LavaSR or a plain upsampler,
// effects, output and monitor queues, on the thread quavora-ostrel-audio-owner.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/latency_override.hpp"
#include "audio/live_audio.hpp"
#include "models/model_slot.hpp"
#include "quavora/platform/audio.hpp"

namespace quavora::engine {

struct LavaSrStage;

inline constexpr const char* kAudioOwnerThreadName = "quavora-ostrel-audio-owner";

struct VoiceStartRequest {
  std::string input_device;
  std::string output_device;
  std::optional<std::string> monitor_device;
  std::string reference_id;
  std::string quality_mode;  // one of the three modes
  std::optional<LatencyOverride> latency_override;
  std::optional<std::string> test_input;
  std::optional<EffectChain> effect;
  bool takes_over = false;  // from a running pipeline: the outputs wait for their first block (OutputStats)
};

// Chooses the ladder and start chunk, waits for the start chunk's graph tail, spawns the owner
// and waits up to 10 s for its devices.
std::expected<LiveAudio, std::string> start_audio_owner(audio::AudioHost& host, std::shared_ptr<ModelSet> models,
                                                        VoiceStartRequest request);

// The ladder a start keeps: the first entry, then every entry the stream graph has a level for.
std::vector<std::uint64_t> filter_ladder(std::span<const std::uint64_t> ladder, std::span<const TailShape> levels,
                                         std::uint64_t future_ms, std::uint64_t smooth_ms);

// The first entry whose graph levels differ from the first entry's (when the first has none:
// the first entry that has some); none when all share them.
std::optional<std::uint64_t> guarded_ladder_index(std::span<const std::uint64_t> ladder,
                                                  std::span<const TailShape> levels, std::uint64_t future_ms,
                                                  std::uint64_t smooth_ms);

// Raised-cosine blend of `old` into the start of `fresh` over min(length, fresh) samples.
void crossfade_into(std::span<const float> old, std::span<float> fresh, std::size_t length);

// A LavaSR-bypassed step: fades the stage's last tail into the plain upsampled audio and
// gives the stage the step's audio as context for when it resumes.
void apply_pending_crossfade(LavaSrStage& stage, std::span<const float> step_audio, std::span<float> upsampled);

}  // namespace quavora::engine
