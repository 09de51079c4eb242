#pragma once
// Sub-chains run side by side on the same input and summed, each scaled by its gain.
#include <memory>
#include <vector>

#include "quavora/fx/effects.hpp"

namespace quavora::fx {

struct ParallelBranch {
  BlockList blocks;
  float gain = 1.0f;
};

// Branches shorter in latency than the longest get a delay appended so that all of them line up.
std::unique_ptr<EffectBlock> make_parallel(std::vector<ParallelBranch> branches);

}  // namespace quavora::fx
