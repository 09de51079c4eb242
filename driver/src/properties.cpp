// Property lookup and reading.
#include <algorithm>
#include <cstring>
#include <span>

#include "objects.hpp"
#include "plugin.hpp"
#include "volume.hpp"

namespace quavora::driver {

using namespace hal;

namespace {

constexpr Settable N = Settable::no;
constexpr Settable Y = Settable::yes;

constexpr PropertyRow kPlugInRows[] = {
    {kAudioObjectPropertyBaseClass, N, false},
    {kAudioObjectPropertyClass, N, false},
    {kAudioObjectPropertyOwner, N, false},
    {kAudioObjectPropertyManufacturer, N, false},
    {kAudioObjectPropertyOwnedObjects, N, false},
    {kAudioPlugInPropertyBoxList, N, false},
    {kAudioPlugInPropertyDeviceList, N, false},
    {kAudioPlugInPropertyTranslateUIDToBox, N, false},
    {kAudioPlugInPropertyTranslateUIDToDevice, N, false},
    {kAudioPlugInPropertyResourceBundle, N, false},
};

constexpr PropertyRow kBoxRows[] = {
    {kAudioObjectPropertyBaseClass, N, false},
    {kAudioObjectPropertyClass, N, false},
    {kAudioObjectPropertyOwner, N, false},
    {kAudioObjectPropertyName, Y, false},
    {kAudioObjectPropertyModelName, N, false},
    {kAudioObjectPropertyManufacturer, N, false},
    {kAudioObjectPropertySerialNumber, N, false},
    {kAudioObjectPropertyFirmwareVersion, N, false},
    {kAudioObjectPropertyIdentify, Y, false},
    {kAudioObjectPropertyOwnedObjects, N, false},
    {kAudioBoxPropertyBoxUID, N, false},
    {kAudioBoxPropertyTransportType, N, false},
    {kAudioBoxPropertyHasAudio, N, false},
    {kAudioBoxPropertyHasVideo, N, false},
    {kAudioBoxPropertyHasMIDI, N, false},
    {kAudioBoxPropertyIsProtected, N, false},
    {kAudioBoxPropertyAcquired, Y, false},
    {kAudioBoxPropertyAcquisitionFailed, N, false},
    {kAudioBoxPropertyDeviceList, N, false},
};

constexpr PropertyRow kDeviceRows[] = {
    {kAudioObjectPropertyBaseClass, N, false},
    {kAudioObjectPropertyClass, N, false},
    {kAudioObjectPropertyOwner, N, false},
    {kAudioObjectPropertyName, N, false},
    {kAudioObjectPropertyManufacturer, N, false},
    {kAudioDevicePropertyDeviceUID, N, false},
    {kAudioDevicePropertyModelUID, N, false},
    {kAudioDevicePropertyTransportType, N, false},
    {kAudioDevicePropertyRelatedDevices, N, false},
    {kAudioDevicePropertyClockDomain, N, false},
    {kAudioDevicePropertyDeviceIsAlive, N, false},
    {kAudioDevicePropertyDeviceIsRunning, N, false},
    {kAudioDevicePropertyIsHidden, N, false},
    {kAudioDevicePropertyIcon, N, false},
    {kAudioDevicePropertyNominalSampleRate, Y, false},
    {kAudioDevicePropertyAvailableNominalSampleRates, N, false},
    {kAudioDevicePropertyZeroTimeStampPeriod, N, false},
    {kAudioDevicePropertyStreams, N, false},
    {kAudioObjectPropertyControlList, N, false},
    {kAudioObjectPropertyOwnedObjects, N, false},
    {kAudioDevicePropertyDeviceCanBeDefaultDevice, N, true},
    {kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, N, true},
    {kAudioDevicePropertyLatency, N, true},
    {kAudioDevicePropertySafetyOffset, N, true},
    {kAudioDevicePropertyPreferredChannelsForStereo, N, true},
    {kAudioDevicePropertyPreferredChannelLayout, N, true},
};

constexpr PropertyRow kStreamRows[] = {
    {kAudioObjectPropertyBaseClass, N, false},
    {kAudioObjectPropertyClass, N, false},
    {kAudioObjectPropertyOwner, N, false},
    {kAudioObjectPropertyOwnedObjects, N, false},
    {kAudioStreamPropertyIsActive, Y, false},
    {kAudioStreamPropertyDirection, N, false},
    {kAudioStreamPropertyTerminalType, N, false},
    {kAudioStreamPropertyStartingChannel, N, false},
    {kAudioStreamPropertyLatency, N, false},
    {kAudioStreamPropertyVirtualFormat, Y, false},
    {kAudioStreamPropertyPhysicalFormat, Y, false},
    {kAudioStreamPropertyAvailableVirtualFormats, N, false},
    {kAudioStreamPropertyAvailablePhysicalFormats, N, false},
};

#define QUAVORA_CONTROL_ROWS                       \
  {kAudioObjectPropertyBaseClass, N, false},       \
      {kAudioObjectPropertyClass, N, false},       \
      {kAudioObjectPropertyOwner, N, false},       \
      {kAudioObjectPropertyOwnedObjects, N, false}, \
      {kAudioControlPropertyScope, N, false},      \
      {kAudioControlPropertyElement, N, false}

constexpr PropertyRow kVolumeRows[] = {
    QUAVORA_CONTROL_ROWS,
    {kAudioLevelControlPropertyScalarValue, Y, false},
    {kAudioLevelControlPropertyDecibelValue, Y, false},
    {kAudioLevelControlPropertyDecibelRange, N, false},
    {kAudioLevelControlPropertyConvertScalarToDecibels, N, false},
    {kAudioLevelControlPropertyConvertDecibelsToScalar, N, false},
};

constexpr PropertyRow kMuteRows[] = {
    QUAVORA_CONTROL_ROWS,
    {kAudioBooleanControlPropertyValue, Y, false},
};

constexpr PropertyRow kPitchRows[] = {
    QUAVORA_CONTROL_ROWS,
    {kAudioStereoPanControlPropertyValue, Y, false},
};

constexpr PropertyRow kClockSourceRows[] = {
    QUAVORA_CONTROL_ROWS,
    {kAudioSelectorControlPropertyCurrentItem, Y, false},
    {kAudioSelectorControlPropertyAvailableItems, Settable::refused, false},
    {kAudioSelectorControlPropertyItemName, Settable::refused, false},
};

#undef QUAVORA_CONTROL_ROWS

std::span<const PropertyRow> rows_of(AudioObjectID object) {
  switch (object) {
    case kObjectPlugIn: return kPlugInRows;
    case kObjectBox: return kBoxRows;
    case kObjectDevice:
    case kObjectDevice2: return kDeviceRows;
    case kObjectInputStream:
    case kObjectOutputStream: return kStreamRows;
    case kObjectInputVolume:
    case kObjectOutputVolume: return kVolumeRows;
    case kObjectInputMute:
    case kObjectOutputMute: return kMuteRows;
    case kObjectPitchAdjust: return kPitchRows;
    case kObjectClockSource: return kClockSourceRows;
    default: return {};
  }
}

template <class T>
PropertyAnswer value(const T& value) {
  PropertyAnswer answer;
  answer.bytes.resize(sizeof(T));
  std::memcpy(answer.bytes.data(), &value, sizeof(T));
  return answer;
}

template <class T>
PropertyAnswer list(const std::vector<T>& entries) {
  PropertyAnswer answer;
  answer.entry_size = sizeof(T);
  answer.bytes.resize(entries.size() * sizeof(T));
  if (!entries.empty()) std::memcpy(answer.bytes.data(), entries.data(), answer.bytes.size());
  return answer;
}

PropertyAnswer constant_string(const StaticString& text) {
  PropertyAnswer answer;
  answer.make_reference = [&text]() -> std::expected<ValueRef, OSStatus> { return &text; };
  return answer;
}

PropertyAnswer new_string(std::string_view text) {
  PropertyAnswer answer;
  answer.make_reference = [text]() -> std::expected<ValueRef, OSStatus> {
    return string_create(text);
  };
  return answer;
}

const StaticString kPlugInManufacturerString{kPlugInManufacturer};
const StaticString kResourceBundleString{kResourceBundlePath};
const StaticString kBoxModelNameString{kBoxModelName};
const StaticString kBoxManufacturerString{kBoxManufacturer};
const StaticString kBoxSerialNumberString{kBoxSerialNumber};
const StaticString kBoxFirmwareVersionString{kBoxFirmwareVersion};
const StaticString kDeviceManufacturerString{kDeviceManufacturer};
const StaticString kClockSourceFixedString{kClockSourceFixed};
const StaticString kClockSourceAdjustableString{kClockSourceAdjustable};

// Streams, controls or both owned by `device` in `scope`.
std::vector<AudioObjectID> owned_objects(AudioObjectID device, std::uint32_t scope,
                                         std::optional<OwnedKind> kind, bool pitch_enabled) {
  std::span<const OwnedEntry> table = device == kObjectDevice
                                          ? std::span<const OwnedEntry>(kDeviceObjects)
                                          : std::span<const OwnedEntry>(kDevice2Objects);
  std::vector<AudioObjectID> out;
  for (const OwnedEntry& entry : table) {
    if (scope != kAudioObjectPropertyScopeGlobal && scope != entry.scope) continue;
    if (kind && entry.kind != *kind) continue;
    if (entry.id == kObjectPitchAdjust && !pitch_enabled) continue;
    out.push_back(entry.id);
  }
  return out;
}

std::uint32_t control_scope(AudioObjectID control) {
  switch (control) {
    case kObjectInputVolume:
    case kObjectInputMute: return kAudioObjectPropertyScopeInput;
    case kObjectClockSource: return kAudioObjectPropertyScopeGlobal;
    default: return kAudioObjectPropertyScopeOutput;
  }
}

std::uint32_t class_of(AudioObjectID object) {
  switch (object) {
    case kObjectPlugIn: return kAudioPlugInClassID;
    case kObjectBox: return kAudioBoxClassID;
    case kObjectDevice:
    case kObjectDevice2: return kAudioDeviceClassID;
    case kObjectInputStream:
    case kObjectOutputStream: return kAudioStreamClassID;
    case kObjectInputVolume:
    case kObjectOutputVolume: return kAudioVolumeControlClassID;
    case kObjectInputMute:
    case kObjectOutputMute: return kAudioMuteControlClassID;
    case kObjectPitchAdjust: return kAudioStereoPanControlClassID;
    default: return kAudioClockSourceControlClassID;
  }
}

std::uint32_t base_class_of(AudioObjectID object) {
  switch (object) {
    case kObjectInputVolume:
    case kObjectOutputVolume: return kAudioLevelControlClassID;
    case kObjectInputMute:
    case kObjectOutputMute: return kAudioBooleanControlClassID;
    case kObjectPitchAdjust: return kAudioStereoPanControlClassID;
    case kObjectClockSource: return kAudioSelectorControlClassID;
    default: return kAudioObjectClassID;
  }
}

AudioObjectID owner_of(AudioObjectID object) {
  switch (object) {
    case kObjectPlugIn: return kAudioObjectUnknown;
    case kObjectBox:
    case kObjectDevice:
    case kObjectDevice2: return kObjectPlugIn;
    case kObjectInputStream:
    case kObjectInputVolume:
    case kObjectInputMute: return kObjectDevice2;
    default: return kObjectDevice;
  }
}

std::vector<AudioStreamRangedDescription> available_formats() {
  std::vector<AudioStreamRangedDescription> formats;
  for (double rate : kSampleRates) formats.push_back({stream_format(rate), {rate, rate}});
  return formats;
}

// The Float32 in the caller's buffer (the conversion properties carry their input there).
float float_in(const PropertyQuery& query) {
  float in = 0.0f;
  if (query.reading && query.data != nullptr && query.data_size >= sizeof(float)) {
    std::memcpy(&in, query.data, sizeof(float));
  }
  return in;
}

}  // namespace

const PropertyRow* find_property(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  for (const PropertyRow& row : rows_of(object)) {
    if (row.selector != address.selector) continue;
    if (row.device_io_scope_only && address.scope != kAudioObjectPropertyScopeInput &&
        address.scope != kAudioObjectPropertyScopeOutput) {
      return nullptr;
    }
    return &row;
  }
  return nullptr;
}

std::expected<PropertyAnswer, OSStatus> Plugin::answer(const PropertyQuery& query) {
  const AudioObjectID object = query.object;
  const std::uint32_t selector = query.address.selector;
  const std::uint32_t scope = query.address.scope;
  PlugInState state;
  {
    std::lock_guard lock(mutex_);
    state = state_;
  }
  state.box_name = nullptr;  // read (and retained) under the lock only when it is returned

  switch (selector) {
    case kAudioObjectPropertyBaseClass: return value(base_class_of(object));
    case kAudioObjectPropertyClass: return value(class_of(object));
    case kAudioObjectPropertyOwner: return value(owner_of(object));
    default: break;
  }

  if (object == kObjectPlugIn) {
    switch (selector) {
      case kAudioObjectPropertyManufacturer: return constant_string(kPlugInManufacturerString);
      case kAudioObjectPropertyOwnedObjects:
        return list(state.box_acquired
                        ? std::vector<AudioObjectID>{kObjectBox, kObjectDevice, kObjectDevice2}
                        : std::vector<AudioObjectID>{kObjectBox});
      case kAudioPlugInPropertyBoxList: return list(std::vector<AudioObjectID>{kObjectBox});
      case kAudioPlugInPropertyDeviceList:
        return list(state.box_acquired
                        ? std::vector<AudioObjectID>{kObjectDevice, kObjectDevice2}
                        : std::vector<AudioObjectID>{});
      case kAudioPlugInPropertyTranslateUIDToBox:
      case kAudioPlugInPropertyTranslateUIDToDevice: {
        AudioObjectID found = kAudioObjectUnknown;
        if (query.reading) {
          if (query.qualifier_size != sizeof(ValueRef) || query.qualifier == nullptr) {
            return std::unexpected(kAudioHardwareBadPropertySizeError);
          }
          ValueRef uid = nullptr;
          std::memcpy(&uid, query.qualifier, sizeof uid);
          auto text = string_text(uid);
          if (selector == kAudioPlugInPropertyTranslateUIDToBox) {
            if (text == kBoxUid) found = kObjectBox;
          } else if (text == kDeviceUid) {
            found = kObjectDevice;
          } else if (text == kDevice2Uid) {
            found = kObjectDevice2;
          }
        }
        return value(found);
      }
      case kAudioPlugInPropertyResourceBundle: return constant_string(kResourceBundleString);
    }
  }

  if (object == kObjectBox) {
    switch (selector) {
      case kAudioObjectPropertyName: {
        PropertyAnswer answer;
        answer.make_reference = [this]() -> std::expected<ValueRef, OSStatus> {
          std::lock_guard lock(mutex_);
          return retain(state_.box_name);
        };
        return answer;
      }
      case kAudioObjectPropertyModelName: return constant_string(kBoxModelNameString);
      case kAudioObjectPropertyManufacturer: return constant_string(kBoxManufacturerString);
      case kAudioObjectPropertySerialNumber: return constant_string(kBoxSerialNumberString);
      case kAudioObjectPropertyFirmwareVersion: return constant_string(kBoxFirmwareVersionString);
      case kAudioObjectPropertyIdentify: return value(std::uint32_t{0});
      case kAudioObjectPropertyOwnedObjects: return list(std::vector<AudioObjectID>{});
      case kAudioBoxPropertyBoxUID: return new_string(kBoxUid);
      case kAudioBoxPropertyTransportType: return value(kAudioDeviceTransportTypeUSB);
      case kAudioBoxPropertyHasAudio: return value(std::uint32_t{1});
      case kAudioBoxPropertyAcquired: return value(std::uint32_t{state.box_acquired});
      case kAudioBoxPropertyDeviceList: {
        auto answer = list(state.box_acquired
                               ? std::vector<AudioObjectID>{kObjectDevice, kObjectDevice2}
                               : std::vector<AudioObjectID>{});
        answer.refuse_below_one_entry = true;
        return answer;
      }
      default: return value(std::uint32_t{0});  // video, MIDI, protected, acquisition failed
    }
  }

  if (is_device(object)) {
    const bool output = object == kObjectDevice;
    switch (selector) {
      case kAudioObjectPropertyName: return new_string(output ? kDeviceName : kDevice2Name);
      case kAudioObjectPropertyManufacturer: return constant_string(kDeviceManufacturerString);
      case kAudioDevicePropertyDeviceUID: return new_string(output ? kDeviceUid : kDevice2Uid);
      case kAudioDevicePropertyModelUID: return new_string(kDeviceModelUid);
      case kAudioDevicePropertyTransportType: return value(kAudioDeviceTransportTypeUSB);
      case kAudioDevicePropertyRelatedDevices: return list(std::vector<AudioObjectID>{object});
      case kAudioDevicePropertyClockDomain: return value(std::uint32_t{0});
      case kAudioDevicePropertyDeviceIsAlive: return value(std::uint32_t{1});
      case kAudioDevicePropertyDeviceIsRunning:
        return value(std::uint32_t{(output ? state.device_io_clients : state.device2_io_clients) >
                                   0});
      case kAudioDevicePropertyIsHidden: return value(std::uint32_t{0});
      case kAudioDevicePropertyIcon: {
        PropertyAnswer answer;
        answer.make_reference = [this]() -> std::expected<ValueRef, OSStatus> {
          auto path = services_.resources.resource(kBundleIdentifier, kIconResource);
          if (!path) return std::unexpected(kAudioHardwareUnspecifiedError);
          ValueRef url = file_url_create(path->string());
          if (url == nullptr) return std::unexpected(kAudioHardwareUnspecifiedError);
          return url;
        };
        return answer;
      }
      case kAudioDevicePropertyNominalSampleRate: return value(state.sample_rate);
      case kAudioDevicePropertyAvailableNominalSampleRates: {
        std::vector<AudioValueRange> ranges;
        for (double rate : kSampleRates) ranges.push_back({rate, rate});
        return list(ranges);
      }
      case kAudioDevicePropertyZeroTimeStampPeriod: return value(kZeroTimeStampPeriod);
      case kAudioDevicePropertyStreams:
        return list(owned_objects(object, scope, OwnedKind::stream, state.pitch_adjust_enabled));
      case kAudioObjectPropertyControlList:
        return list(owned_objects(object, scope, OwnedKind::control, state.pitch_adjust_enabled));
      case kAudioObjectPropertyOwnedObjects:
        return list(owned_objects(object, scope, std::nullopt, state.pitch_adjust_enabled));
      case kAudioDevicePropertyDeviceCanBeDefaultDevice: return value(std::uint32_t{1});
      case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
      case kAudioDevicePropertyLatency:
      case kAudioDevicePropertySafetyOffset: return value(std::uint32_t{0});
      case kAudioDevicePropertyPreferredChannelsForStereo: {
        const std::uint32_t channels[2] = {1, 2};
        return value(channels);
      }
      case kAudioDevicePropertyPreferredChannelLayout: {
        AudioChannelLayout layout{};
        layout.tag = kAudioChannelLayoutTag_UseChannelDescriptions;
        layout.description_count = 2;
        layout.descriptions[0].label = kAudioChannelLabel_Left;
        layout.descriptions[1].label = kAudioChannelLabel_Right;
        return value(layout);
      }
    }
  }

  if (object == kObjectInputStream || object == kObjectOutputStream) {
    const bool input = object == kObjectInputStream;
    switch (selector) {
      case kAudioObjectPropertyOwnedObjects: return list(std::vector<AudioObjectID>{});
      case kAudioStreamPropertyIsActive:
        return value(std::uint32_t{input ? state.input_stream_active : state.output_stream_active});
      case kAudioStreamPropertyDirection: return value(std::uint32_t{input});
      case kAudioStreamPropertyTerminalType:
        return value(input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
      case kAudioStreamPropertyStartingChannel: return value(std::uint32_t{1});
      case kAudioStreamPropertyLatency: return value(std::uint32_t{0});
      case kAudioStreamPropertyVirtualFormat:
      case kAudioStreamPropertyPhysicalFormat: return value(stream_format(state.sample_rate));
      default: return list(available_formats());
    }
  }

  // Controls.
  switch (selector) {
    case kAudioObjectPropertyOwnedObjects: return list(std::vector<AudioObjectID>{});
    case kAudioControlPropertyScope: return value(control_scope(object));
    case kAudioControlPropertyElement: return value(kAudioObjectPropertyElementMain);
    case kAudioLevelControlPropertyScalarValue: return value(volume_scalar(state.volume));
    case kAudioLevelControlPropertyDecibelValue: return value(volume_decibels(state.volume));
    case kAudioLevelControlPropertyDecibelRange:
      return value(AudioValueRange{kVolumeMinDecibels, kVolumeMaxDecibels});
    case kAudioLevelControlPropertyConvertScalarToDecibels:
      return value(convert_scalar_to_decibels(float_in(query)));
    case kAudioLevelControlPropertyConvertDecibelsToScalar:
      return value(convert_decibels_to_scalar(float_in(query)));
    case kAudioBooleanControlPropertyValue: return value(std::uint32_t{state.mute});
    case kAudioStereoPanControlPropertyValue: return value(state.pitch_adjust);
    case kAudioSelectorControlPropertyCurrentItem: return value(state.clock_source);
    case kAudioSelectorControlPropertyAvailableItems:
      return list(std::vector<std::uint32_t>{0, 1});
    default: {  // item name
      PropertyAnswer answer;
      if (!query.reading) {
        answer.make_reference = []() -> std::expected<ValueRef, OSStatus> { return nullptr; };
        return answer;
      }
      if (query.qualifier == nullptr || query.qualifier_size != sizeof(std::uint32_t)) {
        return std::unexpected(kAudioHardwareBadPropertySizeError);
      }
      std::uint32_t item = 0;
      std::memcpy(&item, query.qualifier, sizeof item);
      if (item > 1) return std::unexpected(kAudioHardwareIllegalOperationError);
      return constant_string(item == 0 ? kClockSourceFixedString : kClockSourceAdjustableString);
    }
  }
}

bool Plugin::has_property(AudioObjectID object, const AudioObjectPropertyAddress* address) {
  return address != nullptr && is_object(object) && find_property(object, *address) != nullptr;
}

OSStatus Plugin::is_property_settable(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address, Boolean* out) {
  if (address == nullptr || out == nullptr) return kAudioHardwareIllegalOperationError;
  if (!is_object(object)) return kAudioHardwareBadObjectError;
  const PropertyRow* row = find_property(object, *address);
  if (row == nullptr || row->settable == Settable::refused) {
    return kAudioHardwareUnknownPropertyError;
  }
  *out = row->settable == Settable::yes;
  return kAudioHardwareNoError;
}

OSStatus Plugin::get_property_data_size(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        std::uint32_t qualifier_size, const void* qualifier,
                                        std::uint32_t* out_size) {
  if (address == nullptr || out_size == nullptr) return kAudioHardwareIllegalOperationError;
  if (!is_object(object)) return kAudioHardwareBadObjectError;
  if (find_property(object, *address) == nullptr) return kAudioHardwareUnknownPropertyError;
  auto answered = answer({object, *address, qualifier_size, qualifier, false, 0, nullptr});
  if (!answered) return answered.error();
  *out_size = answered->make_reference ? sizeof(ValueRef)
                                       : static_cast<std::uint32_t>(answered->bytes.size());
  return kAudioHardwareNoError;
}

OSStatus Plugin::get_property_data(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                   std::uint32_t qualifier_size, const void* qualifier,
                                   std::uint32_t data_size, std::uint32_t* out_size,
                                   void* out_data) {
  if (address == nullptr || out_size == nullptr || out_data == nullptr) {
    return kAudioHardwareIllegalOperationError;
  }
  if (!is_object(object)) return kAudioHardwareBadObjectError;
  if (find_property(object, *address) == nullptr) return kAudioHardwareUnknownPropertyError;
  auto answered = answer({object, *address, qualifier_size, qualifier, true, data_size, out_data});
  if (!answered) return answered.error();
  PropertyAnswer& result = *answered;

  if (result.make_reference) {
    if (data_size < sizeof(ValueRef)) return kAudioHardwareBadPropertySizeError;
    auto made = result.make_reference();
    if (!made) return made.error();
    ValueRef reference = *made;
    std::memcpy(out_data, &reference, sizeof reference);
    *out_size = sizeof(ValueRef);
    return kAudioHardwareNoError;
  }
  std::size_t size = result.bytes.size();
  if (result.entry_size == 0) {
    if (data_size < size) return kAudioHardwareBadPropertySizeError;
  } else {
    std::size_t entries =
        std::min<std::size_t>(size / result.entry_size, data_size / result.entry_size);
    if (result.refuse_below_one_entry && size > 0 && entries == 0) {
      return kAudioHardwareBadPropertySizeError;
    }
    size = entries * result.entry_size;
  }
  if (size > 0) std::memcpy(out_data, result.bytes.data(), size);
  *out_size = static_cast<std::uint32_t>(size);
  return kAudioHardwareNoError;
}

}  // namespace quavora::driver
