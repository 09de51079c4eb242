#include "shell/audio_device_changes.hpp"

#include "quavora/platform/audio_pulse.hpp"

namespace quavora::app::shell {

SubscribeDeviceChanges audio_system_device_changes() {
  return [](std::function<void()> notify) -> std::expected<DeviceChangeSubscription, std::string> {
    auto host = audio::default_host();
    if (!host) return std::unexpected(host.error());
    auto* server = dynamic_cast<audio::PulseHost*>(host->get());
    if (server == nullptr) return std::unexpected(std::string("the simulated audio system signals no device changes"));
    auto watch = server->watch_devices(std::move(notify));
    if (!watch) return std::unexpected(watch.error());
    return DeviceChangeSubscription(std::move(*watch));
  };
}

}  // namespace quavora::app::shell
