#pragma once
// The plug-in's state and the bodies of the driver entries (the interface table forwards here
// after checking the driver reference).
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "objects.hpp"
#include "quavora/driver/virtual_mic.hpp"
#include "quavora/hal/plugin_interface.hpp"

namespace quavora::driver {

using hal::AudioObjectPropertyAddress;
using hal::OSStatus;

struct PlugInState {
  std::uint32_t ref_count = 0;
  const hal::HostInterface* host = nullptr;
  bool box_acquired = true;
  hal::ValueRef box_name = nullptr;  // one reference held; empty string until initialised
  double sample_rate = 48000.0;
  double requested_sample_rate = 0.0;
  double host_ticks_per_frame = 0.0;
  double adjusted_ticks_per_frame = 0.0;
  float pitch_adjust = 0.5f;
  bool pitch_adjust_enabled = false;
  bool input_stream_active = true;
  bool output_stream_active = true;
  float volume = 1.0f;
  bool mute = false;
  std::uint32_t clock_source = 0;
  std::uint64_t device_io_clients = 0;
  std::uint64_t device2_io_clients = 0;
};

// Ticks per frame at `rate`, and after the pitch adjustment, in floating point throughout.
double host_ticks_per_frame(hal::Timebase timebase, double rate);
double adjusted_ticks_per_frame(double host_ticks, float pitch_adjust);

enum class Settable { no, yes, refused };

struct PropertyRow {
  std::uint32_t selector;
  Settable settable;
  bool device_io_scope_only;  // answered only in the input and output scopes
};

// The row of a property that `object` answers at `address`, or null.
const PropertyRow* find_property(hal::AudioObjectID object,
                                 const AudioObjectPropertyAddress& address);

struct PropertyQuery {
  hal::AudioObjectID object;
  AudioObjectPropertyAddress address;
  std::uint32_t qualifier_size;
  const void* qualifier;
  bool reading;  // false when only the size is asked
  std::uint32_t data_size;
  const void* data;
};

// A property's full value: one value, or a list of `entry_size`-byte entries; a reference
// (strings, URLs) is made only when the value is read.
struct PropertyAnswer {
  std::vector<std::byte> bytes;
  std::uint32_t entry_size = 0;
  bool refuse_below_one_entry = false;
  std::move_only_function<std::expected<hal::ValueRef, OSStatus>()> make_reference;
};

// The ring both devices share. Each frame keeps a stamp: the sample time it was last written for
// plus one, 0 while never written, kRingFrameBeingWritten while the writer changes it. A reader
// delivers a frame only when its stamp is the time it asks for both before and after copying it.
// Samples and stamps are atomics: the IO threads take no lock.
inline constexpr std::uint64_t kRingFrameBeingWritten = ~std::uint64_t{0};
struct Ring {
  std::array<float, kRingSamples> samples{};  // interleaved stereo, accessed through atomic_ref
  std::array<std::atomic<std::uint64_t>, kRingFrames> stamps{};
};

class Plugin {
 public:
  explicit Plugin(Services services);
  ~Plugin();

  hal::HResult query_interface(const hal::UuidBytes& interface_id, void** out);
  std::uint32_t add_ref();
  std::uint32_t release();
  OSStatus initialize(const hal::HostInterface* host);
  OSStatus perform_configuration_change(hal::AudioObjectID device, std::uint64_t action);

  bool has_property(hal::AudioObjectID object, const AudioObjectPropertyAddress* address);
  OSStatus is_property_settable(hal::AudioObjectID object,
                                const AudioObjectPropertyAddress* address, hal::Boolean* out);
  OSStatus get_property_data_size(hal::AudioObjectID object,
                                  const AudioObjectPropertyAddress* address,
                                  std::uint32_t qualifier_size, const void* qualifier,
                                  std::uint32_t* out_size);
  OSStatus get_property_data(hal::AudioObjectID object, const AudioObjectPropertyAddress* address,
                             std::uint32_t qualifier_size, const void* qualifier,
                             std::uint32_t data_size, std::uint32_t* out_size, void* out_data);
  OSStatus set_property_data(hal::AudioObjectID object, const AudioObjectPropertyAddress* address,
                             std::uint32_t qualifier_size, const void* qualifier,
                             std::uint32_t data_size, const void* data);

  OSStatus start_io(hal::AudioObjectID device);
  OSStatus stop_io(hal::AudioObjectID device);
  void zero_time_stamp(hal::Float64* out_sample_time, std::uint64_t* out_host_time,
                       std::uint64_t* out_seed);
  // No lock: runs on the devices' IO threads.
  OSStatus do_io_operation(std::uint32_t operation, std::uint32_t frame_count,
                           const hal::AudioServerPlugInIOCycleInfo* cycle, void* buffer);

 private:
  void recompute_ticks_locked();
  // Copies what the IO path reads (mute, the clock's ticks per frame) into its atomics.
  void publish_io_locked();
  OSStatus write_mix(std::uint32_t frame_count, const hal::AudioServerPlugInIOCycleInfo& cycle,
                     const float* buffer);
  OSStatus read_input(std::uint32_t frame_count, const hal::AudioServerPlugInIOCycleInfo& cycle,
                      float* buffer);
  void notify(hal::AudioObjectID object, std::vector<std::uint32_t> selectors);
  void persist_box_acquired(bool acquired);
  void dispatch_configuration_change_locked(std::uint64_t action);
  std::expected<PropertyAnswer, OSStatus> answer(const PropertyQuery& query);
  OSStatus set_box(std::uint32_t selector, std::uint32_t size, const void* data);
  OSStatus set_rate(double rate);

  Services services_;
  std::mutex mutex_;
  PlugInState state_;
  std::unique_ptr<Ring> ring_storage_;  // under mutex_; present while either device runs

  // The device clock, under io_mutex_.
  std::mutex io_mutex_;
  std::uint64_t number_time_stamps_ = 0;
  std::uint64_t anchor_host_time_ = 0;
  double previous_ticks_ = 0.0;

  // Read by the IO threads without a lock.
  std::atomic<Ring*> ring_{nullptr};
  std::atomic<double> last_output_sample_time_{0.0};
  std::atomic<bool> io_mute_{false};
  std::atomic<double> io_ticks_per_frame_{0.0};
  static_assert(std::atomic<double>::is_always_lock_free);
};

}  // namespace quavora::driver
