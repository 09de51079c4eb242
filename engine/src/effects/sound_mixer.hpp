#pragma once
// What the engine's output streams use of the soundboard mixer.
//
// TEMPORARY: until the soundboard lands, outputs are built without a renderer, render_mix
// leaves the buffer as it is and clear_mixer has nothing to clear.
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "audio/output_stage.hpp"
#include "quavora/platform/audio.hpp"

namespace quavora::engine {

// Builds the device's output stream around the callback and registers it with the mixer.
std::expected<std::unique_ptr<audio::Stream>, std::string> register_output_with_mixer(
    audio::AudioHost& host, audio::DeviceId device, const audio::StreamConfig& config, OutputCallback callback,
    std::shared_ptr<DeviceLossCell> loss);

// Adds the playing soundboard sounds to an output buffer.
void render_mix(std::span<float> buffer, std::uint16_t channels);

// Silences the soundboard.
void clear_mixer();

}  // namespace quavora::engine
