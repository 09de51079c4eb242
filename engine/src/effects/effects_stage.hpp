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
};

EffectsStage new_effects_stage(std::uint64_t rate, std::optional<EffectChain> effect);

// Fresh resamplers stage rate <-> 48 kHz; nothing at 48 kHz.
void make_device_resamplers(EffectsStage& stage);

// Makes `effect` (or none) current, fading out of the previous one over the next 1,200 samples at 48 kHz.
void set_effect_chain(EffectsStage& stage, std::optional<EffectChain> effect);

// Runs a block at the stage rate through the stage, in place; the length is kept.
void apply_effects(EffectsStage& stage, std::span<float> block);

// Runs 48 kHz samples through every block of a chain, in place.
void process_chain(EffectChain& chain, std::span<float> samples);

bool crossfade_pending(const EffectsStage& stage);

// Latency the current effect adds, in ms: the chain's latency plus 2 ms for the resampler pair
// when the stage is not at 48 kHz; 0 without an effect.
double effect_latency_ms(const EffectsStage& stage);

}  // namespace quavora::engine
