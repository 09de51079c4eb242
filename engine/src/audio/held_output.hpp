#pragma once
// A silent output stream held on a device while one live pipeline hands over to the next. A
// device left without a stream can lose its clock: an audio server's null sink falls back to
// blocks of two seconds, and a program recording its monitor (the virtual microphone) then gets
// nothing for as long, even when the next pipeline opens its stream a moment later.
#include <memory>
#include <string_view>

#include "quavora/platform/audio.hpp"

namespace quavora::engine {

// Playing silence in 10 ms periods; none when the device cannot be found or opened (the handover
// goes on without it).
std::unique_ptr<audio::Stream> hold_output(audio::AudioHost& host, std::string_view device_name);

}  // namespace quavora::engine
