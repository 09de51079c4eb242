#pragma once
// Speech noise suppression with a dry tap lined up behind it.
#include <memory>
#include <optional>

#include "quavora/fx/effects.hpp"
#include "quavora/platform/noise_suppressor.hpp"

namespace quavora::fx {

// Unset floor_db: only the suppressed signal; otherwise the dry signal mixed in at that level.
std::unique_ptr<EffectBlock> make_denoise(std::optional<float> floor_db,
                                          std::unique_ptr<platform::NoiseSuppressor> suppressor);

}  // namespace quavora::fx
