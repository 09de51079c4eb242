#include "effects/effects_stage.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace quavora::engine {
namespace {

bool idle(const EffectsStage& stage) {
  return !stage.current && std::holds_alternative<NoCrossfade>(stage.outgoing);
}

// Runs 48 kHz samples through the current chain, crossfading from the outgoing one while pending.
void run_chains(EffectsStage& stage, std::span<float> samples) {
  constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2.0f;
  for (std::size_t start = 0; start < samples.size(); start += kEffectsSliceSamples) {
    const std::span<float> slice = samples.subspan(start, std::min(kEffectsSliceSamples, samples.size() - start));
    const std::span<float> fresh = std::span(stage.work).first(slice.size());
    std::copy(slice.begin(), slice.end(), fresh.begin());
    if (stage.current) process_chain(*stage.current, fresh);

    if (std::holds_alternative<NoCrossfade>(stage.outgoing)) {
      std::copy(fresh.begin(), fresh.end(), slice.begin());
      if (!stage.current && stage.limit_without_effect) stage.ceiling->process(slice);
      continue;
    }

    const std::span<float> old = std::span(stage.outgoing_work).first(slice.size());
    std::copy(slice.begin(), slice.end(), old.begin());
    if (auto* chain = std::get_if<EffectChain>(&stage.outgoing)) process_chain(*chain, old);

    for (std::size_t i = 0; i < slice.size(); ++i) {
      if (std::holds_alternative<NoCrossfade>(stage.outgoing)) {
        slice[i] = fresh[i];
        continue;
      }
      const float progress = std::min(static_cast<float>(stage.crossfade_position) / static_cast<float>(stage.crossfade_length), 1.0f);
      const float theta = progress * kQuarterTurn;
      slice[i] = old[i] * std::cos(theta) + fresh[i] * std::sin(theta);
      if (++stage.crossfade_position >= stage.crossfade_length) {
        // Kept until the next change takes it away (at most one fades out between two changes).
        if (auto* chain = std::get_if<EffectChain>(&stage.outgoing)) stage.faded = std::move(*chain);
        stage.outgoing = NoCrossfade{};
      }
    }
    // An equal-power sum of two limited chains can reach √2 times their ceiling.
    stage.ceiling->process(slice);
  }
}

// Samples at the stage rate by which the resampled stream trails the input: the lookahead of
// the input resampler plus that of the output one.
std::size_t pair_delay(std::uint64_t rate, const SincResampler& input, const SincResampler& output) {
  const double in = static_cast<double>(input.half_width());
  const double out =
      static_cast<double>(output.half_width()) * static_cast<double>(rate) / static_cast<double>(kEffectsRate);
  return static_cast<std::size_t>(std::ceil(in + out));
}

void install(EffectsStage& stage, EffectsResamplers pair) {
  stage.input_resampler = std::move(pair.input);
  stage.output_resampler = std::move(pair.output);
  stage.upsampled.clear();
  stage.returned = std::move(pair.returned);
}

// Moves block.size() resampled samples into the block. The queue starts with the pair's delay
// in zeros so it never runs short; should it still, the stream is delayed further.
void hand_out(EffectsStage& stage, std::span<float> block) {
  std::vector<float>& ready = stage.returned;
  if (ready.size() < block.size()) ready.insert(ready.begin(), block.size() - ready.size(), 0.0f);
  const auto end = ready.begin() + static_cast<std::ptrdiff_t>(block.size());
  std::copy(ready.begin(), end, block.begin());
  ready.erase(ready.begin(), end);
}

}  // namespace

void process_chain(EffectChain& chain, std::span<float> samples) {
  for (auto& block : chain.blocks) block->process(samples);
}

EffectsStage new_effects_stage(std::uint64_t rate, std::optional<EffectChain> effect) {
  EffectsStage stage;
  stage.rate = rate;
  stage.ceiling = fx::make_output_limiter();
  if (effect) {
    make_device_resamplers(stage);
    stage.current = std::move(effect);
  }
  return stage;
}

EffectsResamplers make_effects_resamplers(std::uint64_t rate) {
  EffectsResamplers pair;
  if (rate == kEffectsRate) return pair;
  pair.input = std::make_unique<SincResampler>(rate, kEffectsRate);
  pair.output = std::make_unique<SincResampler>(kEffectsRate, rate);
  pair.returned.assign(pair_delay(rate, *pair.input, *pair.output), 0.0f);
  return pair;
}

void make_device_resamplers(EffectsStage& stage) {
  if (stage.rate == kEffectsRate) return;
  install(stage, make_effects_resamplers(stage.rate));
}

RetiredEffects set_effect_chain(EffectsStage& stage, std::optional<EffectChain> effect, EffectsResamplers spare) {
  RetiredEffects retired;
  retired.faded = std::exchange(stage.faded, std::nullopt);
  retired.resamplers = std::exchange(stage.idle_resamplers, {});
  if (idle(stage)) {
    if (!effect) {
      retired.unused = std::move(spare);
      return retired;
    }
    install(stage, std::move(spare));
  } else {
    retired.unused = std::move(spare);
  }
  // Moved out before the variant is assigned: assigning would free the chain it holds here.
  if (auto* chain = std::get_if<EffectChain>(&stage.outgoing)) retired.replaced = std::move(*chain);
  if (stage.current) {
    stage.outgoing = std::move(*stage.current);
  } else {
    stage.outgoing = CrossfadeFromDry{};
  }
  stage.current = std::move(effect);
  stage.crossfade_position = 0;
  return retired;
}

void set_effect_chain(EffectsStage& stage, std::optional<EffectChain> effect) {
  auto spare = idle(stage) && effect ? make_effects_resamplers(stage.rate) : EffectsResamplers{};
  (void)set_effect_chain(stage, std::move(effect), std::move(spare));
}

void apply_effects(EffectsStage& stage, std::span<float> block) {
  if (idle(stage)) {
    if (stage.limit_without_effect) stage.ceiling->process(block);
    return;
  }

  if (stage.input_resampler && stage.output_resampler) {
    stage.upsampled.clear();
    stage.input_resampler->push_into(block, stage.upsampled);
    run_chains(stage, stage.upsampled);
    stage.output_resampler->push_into(stage.upsampled, stage.returned);
    hand_out(stage, block);
  } else {
    run_chains(stage, block);
  }

  if (idle(stage) && stage.input_resampler) {
    // Kept until the next change takes them away (at most one pair goes idle between two changes).
    stage.idle_resamplers = {std::move(stage.input_resampler), std::move(stage.output_resampler),
                             std::move(stage.returned)};
    stage.input_resampler.reset();
    stage.output_resampler.reset();
    stage.returned.clear();
    stage.upsampled.clear();
  }
}

bool crossfade_pending(const EffectsStage& stage) { return !std::holds_alternative<NoCrossfade>(stage.outgoing); }

double effect_latency_ms(const EffectsStage& stage) { return effect_latency_ms(stage.current, stage.rate); }

double effect_latency_ms(const std::optional<EffectChain>& effect, std::uint64_t rate) {
  if (!effect) return 0.0;
  const double chain_ms = static_cast<double>(effect->latency) * 1000.0 / static_cast<double>(kEffectsRate);
  return chain_ms + (rate != kEffectsRate ? 2.0 : 0.0);
}

}  // namespace quavora::engine
