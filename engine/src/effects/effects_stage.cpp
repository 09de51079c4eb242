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
      if (++stage.crossfade_position >= stage.crossfade_length) stage.outgoing = NoCrossfade{};
    }
    // An equal-power sum of two limited chains can reach √2 times their ceiling.
    stage.ceiling->process(slice);
  }
}

// Samples at the stage rate by which the resampled stream trails the input: the lookahead of
// the input resampler plus that of the output one.
std::size_t pair_delay(const EffectsStage& stage) {
  const double in = static_cast<double>(stage.input_resampler->half_width());
  const double out = static_cast<double>(stage.output_resampler->half_width()) * static_cast<double>(stage.rate) /
                     static_cast<double>(kEffectsRate);
  return static_cast<std::size_t>(std::ceil(in + out));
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

void make_device_resamplers(EffectsStage& stage) {
  if (stage.rate == kEffectsRate) return;
  stage.input_resampler = std::make_unique<SincResampler>(stage.rate, kEffectsRate);
  stage.output_resampler = std::make_unique<SincResampler>(kEffectsRate, stage.rate);
  stage.upsampled.clear();
  stage.returned.assign(pair_delay(stage), 0.0f);
}

void set_effect_chain(EffectsStage& stage, std::optional<EffectChain> effect) {
  if (idle(stage)) {
    if (!effect) return;
    make_device_resamplers(stage);
  }
  if (stage.current) {
    stage.outgoing = std::move(*stage.current);
  } else {
    stage.outgoing = CrossfadeFromDry{};
  }
  stage.current = std::move(effect);
  stage.crossfade_position = 0;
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

  if (idle(stage)) {
    stage.input_resampler.reset();
    stage.output_resampler.reset();
    stage.upsampled.clear();
    stage.returned.clear();
  }
}

bool crossfade_pending(const EffectsStage& stage) { return !std::holds_alternative<NoCrossfade>(stage.outgoing); }

double effect_latency_ms(const EffectsStage& stage) {
  if (!stage.current) return 0.0;
  const double chain_ms = static_cast<double>(stage.current->latency) * 1000.0 / static_cast<double>(kEffectsRate);
  return chain_ms + (stage.rate != kEffectsRate ? 2.0 : 0.0);
}

}  // namespace quavora::engine
