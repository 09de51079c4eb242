// The devices a loaded plug-in publishes, and one client's IO cycles on one of them.
#include <atomic>
#include <cstring>

#include "quavora/hal/host.hpp"

namespace quavora::hal {

namespace {

std::atomic<std::uint32_t> g_next_client{1};

AudioObjectPropertyAddress where(std::uint32_t selector,
                                 std::uint32_t scope = kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, kAudioObjectPropertyElementMain};
}

template <class T>
std::expected<std::vector<T>, std::string> read_list(const LoadedPlugIn& plugin,
                                                     AudioObjectID object,
                                                     AudioObjectPropertyAddress address) {
  std::uint32_t size = 0;
  if (plugin.calls().GetPropertyDataSize(plugin.driver(), object, 0, &address, 0, nullptr, &size) !=
      0) {
    return std::unexpected("The plug-in cannot size a property of object " + std::to_string(object));
  }
  std::vector<T> items(size / sizeof(T) + 1);
  std::uint32_t written = 0;
  if (plugin.calls().GetPropertyData(plugin.driver(), object, 0, &address, 0, nullptr, size,
                                     &written, items.data()) != 0) {
    return std::unexpected("The plug-in cannot read a property of object " + std::to_string(object));
  }
  items.resize(written / sizeof(T));
  return items;
}

template <class T>
std::expected<T, std::string> read_value(const LoadedPlugIn& plugin, AudioObjectID object,
                                         AudioObjectPropertyAddress address) {
  T value{};
  std::uint32_t written = 0;
  if (plugin.calls().GetPropertyData(plugin.driver(), object, 0, &address, 0, nullptr,
                                     sizeof value, &written, &value) != 0 ||
      written != sizeof value) {
    return std::unexpected("The plug-in cannot read a property of object " + std::to_string(object));
  }
  return value;
}

std::expected<std::string, std::string> read_string(const LoadedPlugIn& plugin,
                                                    AudioObjectID object, std::uint32_t selector) {
  auto value = read_value<ValueRef>(plugin, object, where(selector));
  if (!value) return std::unexpected(value.error());
  auto text = string_text(*value);
  std::string result(text.value_or(""));
  release(*value);
  if (!text) return std::unexpected("The plug-in answered a non-text value");
  return result;
}

}  // namespace

std::expected<std::vector<DeviceFacts>, std::string> LoadedPlugIn::devices() const {
  auto ids = read_list<AudioObjectID>(*this, 1, where(kAudioPlugInPropertyDeviceList));
  if (!ids) return std::unexpected(ids.error());
  std::vector<DeviceFacts> devices;
  for (AudioObjectID id : *ids) {
    DeviceFacts facts;
    facts.id = id;
    auto name = read_string(*this, id, kAudioObjectPropertyName);
    auto uid = read_string(*this, id, kAudioDevicePropertyDeviceUID);
    auto rate = read_value<Float64>(*this, id, where(kAudioDevicePropertyNominalSampleRate));
    auto ranges = read_list<AudioValueRange>(*this, id,
                                             where(kAudioDevicePropertyAvailableNominalSampleRates));
    if (!name || !uid || !rate || !ranges) {
      return std::unexpected("The plug-in cannot describe its device " + std::to_string(id));
    }
    facts.name = std::move(*name);
    facts.uid = std::move(*uid);
    facts.nominal_rate = *rate;
    for (const AudioValueRange& range : *ranges) facts.rates.push_back(range.minimum);
    for (std::uint32_t scope : {kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput}) {
      auto streams = read_list<AudioObjectID>(*this, id, where(kAudioDevicePropertyStreams, scope));
      if (!streams) return std::unexpected(streams.error());
      if (streams->empty()) continue;
      auto format = read_value<StreamFormat>(*this, streams->front(),
                                             where(kAudioStreamPropertyVirtualFormat));
      if (!format) return std::unexpected(format.error());
      facts.channels = static_cast<std::uint16_t>(format->channels_per_frame);
      (scope == kAudioObjectPropertyScopeInput ? facts.input_stream : facts.output_stream) =
          streams->front();
    }
    devices.push_back(std::move(facts));
  }
  return devices;
}

DeviceIo::DeviceIo(std::shared_ptr<LoadedPlugIn> plugin, DeviceFacts device, std::uint32_t client)
    : plugin_(std::move(plugin)), device_(std::move(device)), client_(client) {}

std::expected<std::unique_ptr<DeviceIo>, std::string> DeviceIo::start(
    std::shared_ptr<LoadedPlugIn> plugin, const DeviceFacts& device) {
  const std::uint32_t client = g_next_client.fetch_add(1);
  if (OSStatus status = plugin->calls().StartIO(plugin->driver(), device.id, client); status != 0) {
    return std::unexpected("The plug-in could not start IO on \"" + device.name + "\" (status " +
                           std::to_string(status) + ")");
  }
  return std::unique_ptr<DeviceIo>(new DeviceIo(std::move(plugin), device, client));
}

DeviceIo::~DeviceIo() { plugin_->calls().StopIO(plugin_->driver(), device_.id, client_); }

OSStatus DeviceIo::cycle(std::uint32_t operation, AudioObjectID stream, std::span<float> interleaved,
                         Float64 current_time, AudioServerPlugInIOCycleInfo info) {
  const DriverInterface& calls = plugin_->calls();
  const auto frames = static_cast<std::uint32_t>(interleaved.size() / device_.channels);
  info.mIOCycleCounter = ++cycles_;
  info.mNominalIOBufferFrameSize = frames;
  info.mCurrentTime.mSampleTime = current_time;
  Boolean will_do = 0, in_place = 0;
  calls.WillDoIOOperation(plugin_->driver(), device_.id, client_, operation, &will_do, &in_place);
  if (!will_do) return kAudioHardwareUnsupportedOperationError;
  calls.BeginIOOperation(plugin_->driver(), device_.id, client_, operation, frames, &info);
  const OSStatus status = calls.DoIOOperation(plugin_->driver(), device_.id, stream, client_,
                                              operation, frames, &info, interleaved.data(), nullptr);
  calls.EndIOOperation(plugin_->driver(), device_.id, client_, operation, frames, &info);
  return status;
}

OSStatus DeviceIo::write(std::span<float> interleaved, Float64 output_time, Float64 current_time) {
  AudioServerPlugInIOCycleInfo info{};
  info.mOutputTime.mSampleTime = output_time;
  return cycle(kAudioServerPlugInIOOperationWriteMix, device_.output_stream, interleaved, current_time, info);
}

OSStatus DeviceIo::read(std::span<float> interleaved, Float64 input_time, Float64 current_time) {
  AudioServerPlugInIOCycleInfo info{};
  info.mInputTime.mSampleTime = input_time;
  return cycle(kAudioServerPlugInIOOperationReadInput, device_.input_stream, interleaved, current_time, info);
}

OSStatus DeviceIo::zero_time_stamp(Float64* sample_time, std::uint64_t* host_time) {
  std::uint64_t seed = 0;
  return plugin_->calls().GetZeroTimeStamp(plugin_->driver(), device_.id, client_, sample_time,
                                           host_time, &seed);
}

}  // namespace quavora::hal
