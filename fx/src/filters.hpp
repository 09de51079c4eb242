#pragma once
// Filter blocks: lpf, hpf, bpf, peak, low_shelf, high_shelf.
#include <memory>

#include "biquad.hpp"
#include "quavora/fx/effects.hpp"

namespace quavora::fx {

// A cascade designed once with design_biquad_cascade; each sample runs through every section.
std::unique_ptr<EffectBlock> make_filter(FilterKind kind, unsigned order, float frequency_hz, float q, float gain_db);

}  // namespace quavora::fx
