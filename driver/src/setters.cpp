// Property setters and the notifications and requests they send to the host.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <syslog.h>

#include "objects.hpp"
#include "plugin.hpp"
#include "volume.hpp"

namespace quavora::driver {

using namespace hal;

namespace {

const StaticString kBoxAcquiredKey{kStorageKeyBoxAcquired};
constexpr std::chrono::nanoseconds kIdentifyDelay{2'000'000'000};

template <class T>
T read_as(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

void properties_changed(const HostInterface* host, AudioObjectID object,
                        const std::vector<std::uint32_t>& selectors) {
  if (host == nullptr) return;
  std::vector<AudioObjectPropertyAddress> addresses;
  for (std::uint32_t selector : selectors) addresses.push_back({selector});
  host->PropertiesChanged(host, object, static_cast<std::uint32_t>(addresses.size()),
                          addresses.data());
}

bool is_offered_format(const StreamFormat& format) {
  const StreamFormat offered = stream_format(format.sample_rate);
  return format.format_id == offered.format_id && format.format_flags == offered.format_flags &&
         format.bytes_per_packet == offered.bytes_per_packet &&
         format.frames_per_packet == offered.frames_per_packet &&
         format.bytes_per_frame == offered.bytes_per_frame &&
         format.channels_per_frame == offered.channels_per_frame &&
         format.bits_per_channel == offered.bits_per_channel;
}

}  // namespace

void Plugin::notify(AudioObjectID object, std::vector<std::uint32_t> selectors) {
  const HostInterface* host;
  {
    std::lock_guard lock(mutex_);
    host = state_.host;
  }
  properties_changed(host, object, selectors);
}

// Writes the acquired flag to host storage outside the state lock; when another change landed
// meanwhile, the newer value is written after it, so storage ends at the current state.
void Plugin::persist_box_acquired(bool acquired) {
  for (;;) {
    const HostInterface* host;
    {
      std::lock_guard lock(mutex_);
      host = state_.host;
    }
    if (host == nullptr) return;
    host->WriteToStorage(host, &kBoxAcquiredKey, acquired ? boolean_true() : boolean_false());
    std::lock_guard lock(mutex_);
    if (state_.box_acquired == acquired) return;
    acquired = state_.box_acquired;
  }
}

void Plugin::dispatch_configuration_change_locked(std::uint64_t action) {
  const HostInterface* host = state_.host;
  services_.queue.async([host, action] {
    if (host != nullptr) host->RequestDeviceConfigurationChange(host, kObjectDevice, action, nullptr);
  });
}

OSStatus Plugin::set_rate(double rate) {
  if (!is_valid_rate(rate)) return kAudioHardwareIllegalOperationError;
  std::lock_guard lock(mutex_);
  const double current = state_.sample_rate;
  state_.requested_sample_rate = rate;
  if (rate != current) dispatch_configuration_change_locked(kActionRateChange);
  return kAudioHardwareNoError;
}

OSStatus Plugin::set_box(std::uint32_t selector, std::uint32_t size, const void* data) {
  switch (selector) {
    case kAudioObjectPropertyName: {
      if (size != sizeof(ValueRef)) return kAudioHardwareBadPropertySizeError;
      if (data == nullptr) return kAudioHardwareIllegalOperationError;
      ValueRef name = read_as<ValueRef>(data);
      if (name == nullptr) return kAudioHardwareIllegalOperationError;
      {
        std::lock_guard lock(mutex_);
        hal::retain(name);
        hal::release(state_.box_name);
        state_.box_name = name;
      }
      notify(kObjectBox, {kAudioObjectPropertyName});
      return kAudioHardwareNoError;
    }
    case kAudioObjectPropertyIdentify: {
      services_.log.write(LOG_NOTICE, kIdentifyLogLine);
      if (size != sizeof(std::uint32_t)) return kAudioHardwareBadPropertySizeError;
      if (data == nullptr) return kAudioHardwareIllegalOperationError;
      const HostInterface* host;
      {
        std::lock_guard lock(mutex_);
        host = state_.host;
      }
      services_.queue.after(kIdentifyDelay, [host] {
        properties_changed(host, kObjectBox, {kAudioObjectPropertyIdentify});
      });
      return kAudioHardwareNoError;
    }
    default: {  // acquired
      if (size != sizeof(std::uint32_t)) return kAudioHardwareBadPropertySizeError;
      if (data == nullptr) return kAudioHardwareIllegalOperationError;
      const bool acquired = read_as<std::uint32_t>(data) != 0;
      const HostInterface* host;
      {
        std::lock_guard lock(mutex_);
        if (state_.box_acquired == acquired) return kAudioHardwareNoError;
        state_.box_acquired = acquired;
        host = state_.host;
      }
      persist_box_acquired(acquired);
      services_.queue.async([host] {
        properties_changed(host, kObjectPlugIn, {kAudioPlugInPropertyDeviceList});
      });
      notify(kObjectBox, {kAudioBoxPropertyAcquired, kAudioBoxPropertyDeviceList});
      return kAudioHardwareNoError;
    }
  }
}

OSStatus Plugin::set_property_data(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                   std::uint32_t /*qualifier_size*/, const void* /*qualifier*/,
                                   std::uint32_t size, const void* data) {
  if (address == nullptr) return kAudioHardwareIllegalOperationError;
  if (!is_object(object)) return kAudioHardwareBadObjectError;
  const PropertyRow* row = find_property(object, *address);
  if (row == nullptr || row->settable != Settable::yes) return kAudioHardwareUnknownPropertyError;
  const std::uint32_t selector = address->selector;

  if (object == kObjectBox) return set_box(selector, size, data);

  if (is_device(object)) {  // nominal rate
    if (size != sizeof(double)) return kAudioHardwareBadPropertySizeError;
    if (data == nullptr) return kAudioHardwareIllegalOperationError;
    return set_rate(read_as<double>(data));
  }

  if (object == kObjectInputStream || object == kObjectOutputStream) {
    if (selector == kAudioStreamPropertyIsActive) {
      if (size != sizeof(std::uint32_t)) return kAudioHardwareBadPropertySizeError;
      if (data == nullptr) return kAudioHardwareIllegalOperationError;
      const bool active = read_as<std::uint32_t>(data) != 0;
      {
        std::lock_guard lock(mutex_);
        bool& flag = object == kObjectInputStream ? state_.input_stream_active
                                                  : state_.output_stream_active;
        if (flag == active) return kAudioHardwareNoError;
        flag = active;
      }
      notify(object, {kAudioStreamPropertyIsActive});
      return kAudioHardwareNoError;
    }
    // virtual or physical format
    if (size != sizeof(StreamFormat)) return kAudioHardwareBadPropertySizeError;
    if (data == nullptr) return kAudioHardwareIllegalOperationError;
    const auto format = read_as<StreamFormat>(data);
    if (!is_offered_format(format)) return kAudioDeviceUnsupportedFormatError;
    return set_rate(format.sample_rate);
  }

  if (size != sizeof(std::uint32_t)) return kAudioHardwareBadPropertySizeError;  // every control
  if (data == nullptr) return kAudioHardwareIllegalOperationError;

  switch (selector) {
    case kAudioLevelControlPropertyScalarValue:
    case kAudioLevelControlPropertyDecibelValue: {
      const float in = read_as<float>(data);
      if (!std::isfinite(in)) return kAudioHardwareIllegalOperationError;
      const float gain = selector == kAudioLevelControlPropertyScalarValue ? gain_from_scalar(in)
                                                                           : gain_from_decibels(in);
      {
        std::lock_guard lock(mutex_);
        if (state_.volume == gain) return kAudioHardwareNoError;
        state_.volume = gain;
      }
      notify(object,
             {kAudioLevelControlPropertyScalarValue, kAudioLevelControlPropertyDecibelValue});
      return kAudioHardwareNoError;
    }
    case kAudioBooleanControlPropertyValue: {
      const bool mute = read_as<std::uint32_t>(data) != 0;
      {
        std::lock_guard lock(mutex_);
        if (state_.mute == mute) return kAudioHardwareNoError;
        state_.mute = mute;
        publish_io_locked();
      }
      notify(object, {kAudioBooleanControlPropertyValue});
      return kAudioHardwareNoError;
    }
    case kAudioStereoPanControlPropertyValue: {
      const float in = read_as<float>(data);
      if (!std::isfinite(in)) return kAudioHardwareIllegalOperationError;
      const float pitch = std::clamp(in, 0.0f, 1.0f);
      {
        std::lock_guard lock(mutex_);
        if (state_.pitch_adjust == pitch) return kAudioHardwareNoError;
        state_.pitch_adjust = pitch;
        state_.adjusted_ticks_per_frame =
            adjusted_ticks_per_frame(state_.host_ticks_per_frame, pitch);
        publish_io_locked();
      }
      notify(object, {kAudioStereoPanControlPropertyValue});
      return kAudioHardwareNoError;
    }
    default: {  // clock source current item
      const std::uint32_t item = read_as<std::uint32_t>(data) != 0 ? 1 : 0;
      {
        std::lock_guard lock(mutex_);
        if (state_.clock_source == item) return kAudioHardwareNoError;
        state_.clock_source = item;
        publish_io_locked();
        dispatch_configuration_change_locked(item == 1 ? kActionEnablePitchAdjust
                                                       : kActionDisablePitchAdjust);
      }
      notify(object, {kAudioSelectorControlPropertyCurrentItem});
      return kAudioHardwareNoError;
    }
  }
}

}  // namespace quavora::driver
