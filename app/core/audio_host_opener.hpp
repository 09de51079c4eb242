#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quavora::audio {
class AudioHost;
}

namespace quavora::app {

// Opens the audio system whose default input is switched; empty for the platform's host.
using AudioHostOpener = std::function<std::expected<std::unique_ptr<audio::AudioHost>, std::string>()>;

}  // namespace quavora::app
