#pragma once
// What the engine's output streams use of the soundboard mixer.
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "audio/output_stage.hpp"
#include "quavora/platform/audio.hpp"

namespace quavora::engine {

// Registers the output with the soundboard mixer under the callback's role and builds the
// device's output stream around the callback, which runs the output's mixer. A stream that fails
// to build takes its mixer with it.
std::expected<std::unique_ptr<audio::Stream>, std::string> register_output_with_mixer(
    audio::AudioHost& host, audio::DeviceId device, const audio::StreamConfig& config, OutputCallback callback,
    std::shared_ptr<DeviceLossCell> loss);

// Silences the soundboard.
void clear_mixer();

}  // namespace quavora::engine
