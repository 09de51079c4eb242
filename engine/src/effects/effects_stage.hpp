#pragma once
// The effects stage of a pipeline: the current effect chain, a crossfade from the outgoing chain
// when the effect changes, and a pair of sinc resamplers around the chain when the pipeline does
// not run at 48 kHz. Owned by one pipeline thread; no locks. Whatever a chain plays stays under
// the ceiling of the presets' output limiter: a chain's own limiter keeps it, a limiter of the
// stage keeps the sum of a crossfade under it, and, when asked, the signal no chain processed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "dsp/sinc_resampler.hpp"
#include "effects/effects_services.hpp"

namespace quavora::engine {

inline constexpr std::uint64_t kEffectsRate = 48'000;
inline constexpr std::size_t kEffectsSliceSamples = 512;
inline constexpr std::uint64_t kEffectsCrossfadeSamples = 1'200;  // 25 ms at 48 kHz

// A resampler pair for a stage that does not run at 48 kHz, and the queue of what has come back
// from it, primed with the pair's delay. Made off the stage's thread: its allocations are large.
struct EffectsResamplers {
  std::unique_ptr<SincResampler> input;   // stage rate -> 48 kHz
  std::unique_ptr<SincResampler> output;  // 48 kHz -> stage rate
  std::vector<float> returned;
};

struct NoCrossfade {};
struct CrossfadeFromDry {};
// What the stage fades out of: nothing pending, the dry signal, or the previous chain.
using OutgoingEffect = std::variant<NoCrossfade, CrossfadeFromDry, EffectChain>;

struct EffectsStage {
  std::array<float, kEffectsSliceSamples> work{};
  std::array<float, kEffectsSliceSamples> outgoing_work{};
  std::optional<EffectChain> current;
  std::unique_ptr<SincResampler> input_resampler;   // stage rate -> 48 kHz
  std::unique_ptr<SincResampler> output_resampler;  // 48 kHz -> stage rate
  OutgoingEffect outgoing;
  std::uint64_t rate = kEffectsRate;
  std::uint64_t crossfade_length = kEffectsCrossfadeSamples;
  std::uint64_t crossfade_position = 0;
  // The presets' output limiter, run over each crossfade's sum, and over blocks without an
  // effect when limit_without_effect is set.
  std::unique_ptr<fx::EffectBlock> ceiling;
  bool limit_without_effect = false;

  // Reused between blocks while the resamplers exist.
  std::vector<float> upsampled;  // the block at 48 kHz
  std::vector<float> returned;   // back at the stage rate, not yet handed out; primed with the pair's delay

  // What the block path let go of (a chain faded out, the resamplers of a stage gone idle), kept
  // until the next change hands it back: nothing is freed on the stage's thread.
  std::optional<EffectChain> faded;
  EffectsResamplers idle_resamplers;
};

// What a change took out of the stage, to be let go of on the thread that asked for it.
struct RetiredEffects {
  std::optional<EffectChain> replaced;  // the chain a pending crossfade was fading out of
  std::optional<EffectChain> faded;
  EffectsResamplers resamplers;         // gone idle
  EffectsResamplers unused;             // the spare pair, when the stage did not need it
};

EffectsStage new_effects_stage(std::uint64_t rate, std::optional<EffectChain> effect);

// Resamplers stage rate <-> 48 kHz; none at 48 kHz.
EffectsResamplers make_effects_resamplers(std::uint64_t rate);

// Fresh resamplers stage rate <-> 48 kHz; nothing at 48 kHz.
void make_device_resamplers(EffectsStage& stage);

// Makes `effect` (or none) current, fading out of the previous one over the next 1,200 samples at
// 48 kHz. A stage that leaves its idle state takes `spare` as its resamplers (made by
// make_effects_resamplers for its rate); whatever the stage lets go of goes to the answer, and
// nothing is allocated or freed here.
RetiredEffects set_effect_chain(EffectsStage& stage, std::optional<EffectChain> effect, EffectsResamplers spare);
// The same on the calling thread, with resamplers made here: for a stage that is not real-time.
void set_effect_chain(EffectsStage& stage, std::optional<EffectChain> effect);

// Runs a block at the stage rate through the stage, in place; the length is kept.
void apply_effects(EffectsStage& stage, std::span<float> block);

// Runs 48 kHz samples through every block of a chain, in place.
void process_chain(EffectChain& chain, std::span<float> samples);

bool crossfade_pending(const EffectsStage& stage);

// Latency the current effect adds, in ms: the chain's latency plus 2 ms for the resampler pair
// when the stage is not at 48 kHz; 0 without an effect.
double effect_latency_ms(const EffectsStage& stage);
// The same for `effect` on a stage at `rate`.
double effect_latency_ms(const std::optional<EffectChain>& effect, std::uint64_t rate);

}  // namespace quavora::engine
