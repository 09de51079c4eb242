#pragma once
// Fixed objects, identities and constants of the plug-in.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quavora/hal/types.hpp"

namespace quavora::driver {

using hal::AudioObjectID;

inline constexpr AudioObjectID kObjectPlugIn = 1;
inline constexpr AudioObjectID kObjectBox = 2;
inline constexpr AudioObjectID kObjectDevice = 3;
inline constexpr AudioObjectID kObjectInputStream = 4;
inline constexpr AudioObjectID kObjectInputVolume = 5;
inline constexpr AudioObjectID kObjectInputMute = 6;
inline constexpr AudioObjectID kObjectOutputStream = 7;
inline constexpr AudioObjectID kObjectOutputVolume = 8;
inline constexpr AudioObjectID kObjectOutputMute = 9;
inline constexpr AudioObjectID kObjectPitchAdjust = 10;
inline constexpr AudioObjectID kObjectClockSource = 11;
inline constexpr AudioObjectID kObjectDevice2 = 12;

inline constexpr bool is_object(AudioObjectID id) { return id >= 1 && id <= 12; }
inline constexpr bool is_device(AudioObjectID id) {
  return id == kObjectDevice || id == kObjectDevice2;
}

enum class OwnedKind { stream, control };

struct OwnedEntry {
  AudioObjectID id;
  OwnedKind kind;
  std::uint32_t scope;
};

inline constexpr std::array<OwnedEntry, 3> kDeviceObjects{{
    {kObjectOutputStream, OwnedKind::stream, hal::kAudioObjectPropertyScopeOutput},
    {kObjectPitchAdjust, OwnedKind::control, hal::kAudioObjectPropertyScopeOutput},
    {kObjectClockSource, OwnedKind::control, hal::kAudioObjectPropertyScopeGlobal},
}};
inline constexpr std::array<OwnedEntry, 1> kDevice2Objects{{
    {kObjectInputStream, OwnedKind::stream, hal::kAudioObjectPropertyScopeInput},
}};

inline constexpr std::array<double, 3> kSampleRates{44100.0, 48000.0, 96000.0};
inline constexpr bool is_valid_rate(double rate) {
  for (double valid : kSampleRates) {
    if (rate == valid) return true;
  }
  return false;
}

inline constexpr std::uint32_t kZeroTimeStampPeriod = 16384;

// The shared ring: interleaved stereo Float32, a position is the sample time modulo its size.
inline constexpr std::uint32_t kRingFrames = 65536;
inline constexpr std::uint32_t kRingChannels = 2;
inline constexpr std::size_t kRingSamples = std::size_t{kRingFrames} * kRingChannels;

// Configuration-change actions.
inline constexpr std::uint64_t kActionRateChange = 1;
inline constexpr std::uint64_t kActionEnablePitchAdjust = 2;
inline constexpr std::uint64_t kActionDisablePitchAdjust = 3;

inline constexpr std::string_view kPlugInManufacturer = "Apple Inc.";
inline constexpr std::string_view kResourceBundlePath = "";
inline constexpr std::string_view kBoxDefaultName = "Quavora";
inline constexpr std::string_view kBoxModelName = "Nullsink";
inline constexpr std::string_view kBoxManufacturer = "Orrinwell Audio Inc.";
inline constexpr std::string_view kBoxSerialNumber = "6f1d2c83-4b5e-4a97-8e0c-3d9a1b7f52e4";
inline constexpr std::string_view kBoxFirmwareVersion = "0.5.1";
inline constexpr std::string_view kBoxUid = "Quavora_UID";
inline constexpr std::string_view kDeviceName = "Voice Changer Output";
inline constexpr std::string_view kDeviceUid = "Quavora_UID";
inline constexpr std::string_view kDevice2Name = "Quavora Mic";
inline constexpr std::string_view kDevice2Uid = "Quavora_2_UID";
inline constexpr std::string_view kDeviceModelUid = "Quavora_ModelUID";
inline constexpr std::string_view kDeviceManufacturer = "Quavora";
inline constexpr std::string_view kBundleIdentifier = "com.quavora.VirtualMic";
inline constexpr std::string_view kIconResource = "Nullsink.icns";
inline constexpr std::string_view kClockSourceFixed = "Internal Fixed";
inline constexpr std::string_view kClockSourceAdjustable = "Internal Adjustable";
inline constexpr std::string_view kStorageKeyBoxAcquired = "box acquired";
inline constexpr std::string_view kIdentifyLogLine =
    "The identify property has been set on the Box implemented by the Nullsink driver.";

// Interleaved native-endian Float32 stereo at `rate`.
inline hal::StreamFormat stream_format(double rate) {
  return {
      .sample_rate = rate,
      .format_id = hal::kAudioFormatLinearPCM,
      .format_flags = hal::kAudioFormatFlagIsFloat | hal::kAudioFormatFlagIsPacked,
      .bytes_per_packet = 8,
      .frames_per_packet = 1,
      .bytes_per_frame = 8,
      .channels_per_frame = 2,
      .bits_per_channel = 32,
  };
}

}  // namespace quavora::driver
