#pragma once
// The audio system's device-change subscription for the device watcher.
#include "core/device_watcher.hpp"

namespace quavora::app::shell {

// The audio server's notifications (devices coming and going, the default input or output
// changing) when the audio layer uses the audio server; the simulated audio system signals no
// changes, so subscribing to it fails.
SubscribeDeviceChanges audio_system_device_changes();

}  // namespace quavora::app::shell
