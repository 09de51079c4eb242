#pragma once
// Audio-server plug-ins loaded from a directory of bundles (the system's plug-in folder): the
// devices they publish take the place of described devices with the same UID.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quavora/hal/host.hpp"
#include "sim_description.hpp"

namespace quavora::audio::sim {

struct PlugInDevice {
  std::shared_ptr<hal::LoadedPlugIn> plugin;
  hal::DeviceFacts facts;
};

// Loads every `*.driver` bundle in `directory` (in name order) and describes their devices. A
// bundle already loaded in this process is shared, so that it has one host.
std::expected<std::vector<DeviceDesc>, std::string> load_plugin_devices(
    const std::filesystem::path& directory);

// Replaces described devices that have a plug-in device's UID in place; the others go last.
void merge_plugin_devices(std::vector<DeviceDesc>& devices, const std::vector<DeviceDesc>& published);

}  // namespace quavora::audio::sim
