#include "sim_plugins.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace quavora::audio::sim {

namespace fs = std::filesystem;

namespace {

std::expected<std::shared_ptr<hal::LoadedPlugIn>, std::string> shared_plugin(const fs::path& bundle) {
  static std::mutex mutex;
  static std::map<fs::path, std::weak_ptr<hal::LoadedPlugIn>> loaded;
  std::error_code error;
  const fs::path key = fs::weakly_canonical(bundle, error);
  std::lock_guard lock(mutex);
  if (auto found = loaded.find(key); found != loaded.end()) {
    if (auto plugin = found->second.lock()) return plugin;
  }
  auto plugin = hal::LoadedPlugIn::load(key);
  if (!plugin) return std::unexpected(plugin.error());
  std::shared_ptr<hal::LoadedPlugIn> shared = std::move(*plugin);
  loaded[key] = shared;
  return shared;
}

DirectionDesc plugin_direction(const hal::DeviceFacts& facts) {
  DirectionDesc direction;
  direction.channels = facts.channels;
  for (double rate : facts.rates) {
    const auto hz = static_cast<std::uint32_t>(std::lround(rate));
    direction.rates.push_back({hz, hz});
  }
  direction.default_rate = static_cast<std::uint32_t>(std::lround(facts.nominal_rate));
  direction.formats = {SampleFormat::f32};
  direction.buffer = {true, 32, 4096};
  direction.default_frames = 512;
  return direction;
}

}  // namespace

std::expected<std::vector<DeviceDesc>, std::string> load_plugin_devices(const fs::path& directory) {
  std::error_code error;
  std::vector<fs::path> bundles;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".driver" && it->is_directory(error)) bundles.push_back(it->path());
  }
  if (error) {
    return std::unexpected("Could not read the plug-in folder " + directory.string() + ": " +
                           error.message());
  }
  std::sort(bundles.begin(), bundles.end());
  std::vector<DeviceDesc> devices;
  for (const fs::path& bundle : bundles) {
    auto plugin = shared_plugin(bundle);
    if (!plugin) return std::unexpected(plugin.error());
    auto published = (*plugin)->devices();
    if (!published) return std::unexpected(published.error());
    for (hal::DeviceFacts& facts : *published) {
      if (facts.channels == 0 || facts.rates.empty()) continue;
      DeviceDesc device{.name = facts.name, .uid = facts.uid};
      if (facts.input_stream != hal::kAudioObjectUnknown) device.input = plugin_direction(facts);
      if (facts.output_stream != hal::kAudioObjectUnknown) device.output = plugin_direction(facts);
      device.plugin = std::make_shared<const PlugInDevice>(PlugInDevice{*plugin, std::move(facts)});
      devices.push_back(std::move(device));
    }
  }
  return devices;
}

void merge_plugin_devices(std::vector<DeviceDesc>& devices, const std::vector<DeviceDesc>& published) {
  for (const DeviceDesc& device : published) {
    auto same = std::find_if(devices.begin(), devices.end(),
                             [&](const DeviceDesc& described) { return described.uid == device.uid; });
    if (same != devices.end()) {
      *same = device;
    } else {
      devices.push_back(device);
    }
  }
}

}  // namespace quavora::audio::sim
