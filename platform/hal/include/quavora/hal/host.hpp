#pragma once
// The audio server's side of the plug-in boundary: loads a driver bundle, hands it a host
// interface (property-change log, storage in a small file, configuration changes performed on
// the host's own thread), and reads the devices it publishes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "quavora/hal/plugin_interface.hpp"

namespace quavora::hal {

struct PropertyChange {
  AudioObjectID object = 0;
  std::vector<AudioObjectPropertyAddress> addresses;
};

struct PerformedChange {
  AudioObjectID device = 0;
  std::uint64_t action = 0;
  OSStatus status = 0;
};

// A device as the plug-in describes it.
struct DeviceFacts {
  AudioObjectID id = 0;
  std::string name;
  std::string uid;
  AudioObjectID input_stream = kAudioObjectUnknown;   // first input-scope stream, if any
  AudioObjectID output_stream = kAudioObjectUnknown;  // first output-scope stream, if any
  std::uint16_t channels = 0;
  Float64 nominal_rate = 0;
  std::vector<Float64> rates;  // available nominal rates
};

// Storage values the host keeps: Booleans, 32-bit numbers and strings.
using StoredValue = std::variant<bool, std::int32_t, std::string>;

class LoadedPlugIn {
 public:
  // `bundle`: a `<name>.driver` directory. `storage_file`: where the plug-in's stored values
  // live (read now, rewritten on every change); empty keeps them in memory.
  static std::expected<std::unique_ptr<LoadedPlugIn>, std::string> load(
      const std::filesystem::path& bundle, std::filesystem::path storage_file = {});
  // Stops the host's thread, releases the driver and unloads the library.
  ~LoadedPlugIn();
  LoadedPlugIn(const LoadedPlugIn&) = delete;
  LoadedPlugIn& operator=(const LoadedPlugIn&) = delete;

  DriverRef driver() const { return driver_; }
  const DriverInterface& calls() const { return **driver_; }
  const std::filesystem::path& bundle() const { return bundle_; }

  std::expected<std::vector<DeviceFacts>, std::string> devices() const;

  std::vector<PropertyChange> property_changes() const;
  std::vector<PerformedChange> performed_changes() const;
  std::map<std::string, StoredValue> storage() const;
  // Waits until `count` configuration changes have been performed on the host's thread, or
  // `timeout` has passed; answers whether they were.
  bool wait_performed(std::size_t count, std::chrono::milliseconds timeout);

 private:
  struct Binding {
    HostInterface table;
    LoadedPlugIn* owner;
  };
  LoadedPlugIn(std::filesystem::path bundle, std::filesystem::path storage_file);
  static LoadedPlugIn& of(const HostInterface* host);
  void run_changes();
  void write_storage_locked();

  const std::filesystem::path bundle_;
  const std::filesystem::path storage_file_;
  Binding binding_;
  void* library_ = nullptr;
  DriverRef driver_ = nullptr;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::vector<PropertyChange> property_changes_;
  std::vector<PerformedChange> performed_;
  std::map<std::string, StoredValue> storage_;
  std::deque<std::pair<AudioObjectID, std::uint64_t>> pending_;
  bool stopping_ = false;
  std::thread changes_thread_;
};

// One IO client of one device: started on construction, stopped on destruction. The calls run
// the IO operations of one cycle the way the server's IO thread does.
class DeviceIo {
 public:
  static std::expected<std::unique_ptr<DeviceIo>, std::string> start(
      std::shared_ptr<LoadedPlugIn> plugin, const DeviceFacts& device);
  ~DeviceIo();
  DeviceIo(const DeviceIo&) = delete;
  DeviceIo& operator=(const DeviceIo&) = delete;

  // Writes interleaved frames that play at `output_time`; `current_time` is the device's now.
  OSStatus write(std::span<float> interleaved, Float64 output_time, Float64 current_time);
  // Reads interleaved frames captured at `input_time`.
  OSStatus read(std::span<float> interleaved, Float64 input_time, Float64 current_time);
  // The device's latest zero time stamp.
  OSStatus zero_time_stamp(Float64* sample_time, std::uint64_t* host_time);

  const DeviceFacts& device() const { return device_; }

 private:
  DeviceIo(std::shared_ptr<LoadedPlugIn> plugin, DeviceFacts device, std::uint32_t client);
  // One IO operation; `info` carries the operation's own time, the rest is filled in here.
  OSStatus cycle(std::uint32_t operation, AudioObjectID stream, std::span<float> interleaved, Float64 current_time,
                 AudioServerPlugInIOCycleInfo info);

  const std::shared_ptr<LoadedPlugIn> plugin_;
  const DeviceFacts device_;
  const std::uint32_t client_;
  std::uint64_t cycles_ = 0;
};

}  // namespace quavora::hal
