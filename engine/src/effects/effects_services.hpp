#pragma once
// What the engine uses of the effects library: presets parsed into chains of effect blocks.
#include "quavora/fx/effects.hpp"

namespace quavora::engine {

// A built effect: id, display name, the blocks (ending with output gain and limiter) and the
// chain's latency in samples at 48 kHz.
using EffectChain = fx::EffectPreset;
using fx::kMaxPresetBlocks;
using fx::kOutputCeiling;
using fx::parse_preset;

}  // namespace quavora::engine
