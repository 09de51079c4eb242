#pragma once
// The call tables between the audio server and a driver plug-in: the driver interface the
// plug-in publishes (reached through a pointer to a pointer to the table) and the host interface
// the server hands to it at initialisation.
#include <sys/types.h>

#include <cstdint>

#include "quavora/hal/types.hpp"
#include "quavora/hal/values.hpp"

namespace quavora::hal {

// Type of plug-ins the server loads, the driver interface, and the base interface.
inline constexpr const char* kAudioServerPlugInTypeUUID = "443ABAB8-E7B3-491A-B985-BEB9187030DB";
inline constexpr const char* kAudioServerPlugInDriverInterfaceUUID =
    "EEA5773D-CC43-49F1-8E00-8F96E7D23B17";
inline constexpr const char* kIUnknownUUID = "00000000-0000-0000-C000-000000000046";

struct DriverInterface;
using DriverRef = const DriverInterface* const*;
struct HostInterface;

// What the server tells the driver about one client of a device.
struct ClientInfo {
  std::uint32_t client_id = 0;
  pid_t process_id = 0;
  Boolean is_native_endian = 1;
  ValueRef bundle_id = nullptr;
};

struct AudioTimeStamp {
  Float64 mSampleTime = 0;
  std::uint64_t mHostTime = 0;
  Float64 mRateScalar = 0;
  std::uint64_t mWordClockTime = 0;
  std::uint32_t mFlags = 0;
  std::uint32_t reserved = 0;
};

struct AudioServerPlugInIOCycleInfo {
  std::uint64_t mIOCycleCounter = 0;
  std::uint32_t mNominalIOBufferFrameSize = 0;
  AudioTimeStamp mInputTime;
  AudioTimeStamp mOutputTime;
  AudioTimeStamp mMainHostTicksPerFrame;
  AudioTimeStamp mCurrentTime;
};

// Entries in the order the server expects them.
struct DriverInterface {
  void* reserved;
  HResult (*QueryInterface)(void* driver, UuidBytes interface_id, void** out);
  std::uint32_t (*AddRef)(void* driver);
  std::uint32_t (*Release)(void* driver);
  OSStatus (*Initialize)(DriverRef driver, const HostInterface* host);
  OSStatus (*CreateDevice)(DriverRef driver, ValueRef description, const ClientInfo* client,
                           AudioObjectID* out_device);
  OSStatus (*DestroyDevice)(DriverRef driver, AudioObjectID device);
  OSStatus (*AddDeviceClient)(DriverRef driver, AudioObjectID device, const ClientInfo* client);
  OSStatus (*RemoveDeviceClient)(DriverRef driver, AudioObjectID device,
                                 const ClientInfo* client);
  OSStatus (*PerformDeviceConfigurationChange)(DriverRef driver, AudioObjectID device,
                                               std::uint64_t action, void* info);
  OSStatus (*AbortDeviceConfigurationChange)(DriverRef driver, AudioObjectID device,
                                             std::uint64_t action, void* info);
  Boolean (*HasProperty)(DriverRef driver, AudioObjectID object, pid_t client_pid,
                         const AudioObjectPropertyAddress* address);
  OSStatus (*IsPropertySettable)(DriverRef driver, AudioObjectID object, pid_t client_pid,
                                 const AudioObjectPropertyAddress* address, Boolean* out);
  OSStatus (*GetPropertyDataSize)(DriverRef driver, AudioObjectID object, pid_t client_pid,
                                  const AudioObjectPropertyAddress* address,
                                  std::uint32_t qualifier_size, const void* qualifier,
                                  std::uint32_t* out_size);
  OSStatus (*GetPropertyData)(DriverRef driver, AudioObjectID object, pid_t client_pid,
                              const AudioObjectPropertyAddress* address,
                              std::uint32_t qualifier_size, const void* qualifier,
                              std::uint32_t data_size, std::uint32_t* out_data_size,
                              void* out_data);
  OSStatus (*SetPropertyData)(DriverRef driver, AudioObjectID object, pid_t client_pid,
                              const AudioObjectPropertyAddress* address,
                              std::uint32_t qualifier_size, const void* qualifier,
                              std::uint32_t data_size, const void* data);
  OSStatus (*StartIO)(DriverRef driver, AudioObjectID device, std::uint32_t client_id);
  OSStatus (*StopIO)(DriverRef driver, AudioObjectID device, std::uint32_t client_id);
  OSStatus (*GetZeroTimeStamp)(DriverRef driver, AudioObjectID device, std::uint32_t client_id,
                               Float64* out_sample_time, std::uint64_t* out_host_time,
                               std::uint64_t* out_seed);
  OSStatus (*WillDoIOOperation)(DriverRef driver, AudioObjectID device, std::uint32_t client_id,
                                std::uint32_t operation, Boolean* out_will_do,
                                Boolean* out_will_do_in_place);
  OSStatus (*BeginIOOperation)(DriverRef driver, AudioObjectID device, std::uint32_t client_id,
                               std::uint32_t operation, std::uint32_t frame_count,
                               const AudioServerPlugInIOCycleInfo* cycle);
  OSStatus (*DoIOOperation)(DriverRef driver, AudioObjectID device, AudioObjectID stream,
                            std::uint32_t client_id, std::uint32_t operation,
                            std::uint32_t frame_count, const AudioServerPlugInIOCycleInfo* cycle,
                            void* main_buffer, void* secondary_buffer);
  OSStatus (*EndIOOperation)(DriverRef driver, AudioObjectID device, std::uint32_t client_id,
                             std::uint32_t operation, std::uint32_t frame_count,
                             const AudioServerPlugInIOCycleInfo* cycle);
};

// The server's side: notifications, per-plug-in storage and configuration-change requests.
struct HostInterface {
  OSStatus (*PropertiesChanged)(const HostInterface* host, AudioObjectID object,
                                std::uint32_t count, const AudioObjectPropertyAddress* addresses);
  // `out` receives a created value (or null) that the caller releases.
  OSStatus (*CopyFromStorage)(const HostInterface* host, ValueRef key, ValueRef* out);
  OSStatus (*WriteToStorage)(const HostInterface* host, ValueRef key, ValueRef value);
  OSStatus (*RequestDeviceConfigurationChange)(const HostInterface* host, AudioObjectID device,
                                               std::uint64_t action, void* info);
};

// Signature of the exported factory: answers the driver reference for the plug-in type.
using PlugInFactory = void* (*)(const void* allocator, ValueRef requested_type);

}  // namespace quavora::hal
