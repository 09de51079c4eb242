// The driver interface table. Every entry checks that it was called through this plug-in's
// driver reference, then forwards to the active plug-in.
#include <atomic>
#include <cassert>

#include "objects.hpp"
#include "plugin.hpp"

namespace quavora::driver {

using namespace hal;

namespace {

std::atomic<Plugin*> g_active{nullptr};

extern const DriverInterface kDriverInterface;
const DriverInterface* const kDriverInterfacePtr = &kDriverInterface;

Plugin* checked(const void* driver) {
  if (driver != static_cast<const void*>(&kDriverInterfacePtr)) return nullptr;
  return g_active.load(std::memory_order_acquire);
}

HResult query_interface(void* driver, UuidBytes interface_id, void** out) {
  Plugin* plugin = checked(driver);
  return plugin ? plugin->query_interface(interface_id, out) : kAudioHardwareBadObjectError;
}

std::uint32_t add_ref(void* driver) {
  Plugin* plugin = checked(driver);
  return plugin ? plugin->add_ref() : 0;
}

std::uint32_t release_ref(void* driver) {
  Plugin* plugin = checked(driver);
  return plugin ? plugin->release() : 0;
}

OSStatus initialize(DriverRef driver, const HostInterface* host) {
  Plugin* plugin = checked(driver);
  return plugin ? plugin->initialize(host) : kAudioHardwareBadObjectError;
}

OSStatus create_device(DriverRef driver, ValueRef, const ClientInfo*, AudioObjectID*) {
  return checked(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus destroy_device(DriverRef driver, AudioObjectID) {
  return checked(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus device_only(DriverRef driver, AudioObjectID device) {
  return checked(driver) && is_device(device) ? kAudioHardwareNoError
                                              : kAudioHardwareBadObjectError;
}

OSStatus add_device_client(DriverRef driver, AudioObjectID device, const ClientInfo*) {
  return device_only(driver, device);
}

OSStatus remove_device_client(DriverRef driver, AudioObjectID device, const ClientInfo*) {
  return device_only(driver, device);
}

OSStatus perform_configuration_change(DriverRef driver, AudioObjectID device,
                                      std::uint64_t action, void*) {
  Plugin* plugin = checked(driver);
  return plugin ? plugin->perform_configuration_change(device, action)
                : kAudioHardwareBadObjectError;
}

OSStatus abort_configuration_change(DriverRef driver, AudioObjectID device, std::uint64_t, void*) {
  return device_only(driver, device);
}

Boolean has_property(DriverRef driver, AudioObjectID object, pid_t,
                     const AudioObjectPropertyAddress* address) {
  Plugin* plugin = checked(driver);
  return plugin && plugin->has_property(object, address);
}

OSStatus is_property_settable(DriverRef driver, AudioObjectID object, pid_t,
                              const AudioObjectPropertyAddress* address, Boolean* out) {
  Plugin* plugin = checked(driver);
  return plugin ? plugin->is_property_settable(object, address, out) : kAudioHardwareBadObjectError;
}

OSStatus get_property_data_size(DriverRef driver, AudioObjectID object, pid_t,
                                const AudioObjectPropertyAddress* address,
                                std::uint32_t qualifier_size, const void* qualifier,
                                std::uint32_t* out_size) {
  Plugin* plugin = checked(driver);
  return plugin ? plugin->get_property_data_size(object, address, qualifier_size, qualifier,
                                                 out_size)
                : kAudioHardwareBadObjectError;
}

OSStatus get_property_data(DriverRef driver, AudioObjectID object, pid_t,
                           const AudioObjectPropertyAddress* address, std::uint32_t qualifier_size,
                           const void* qualifier, std::uint32_t data_size,
                           std::uint32_t* out_size, void* out_data) {
  Plugin* plugin = checked(driver);
  return plugin ? plugin->get_property_data(object, address, qualifier_size, qualifier, data_size,
                                            out_size, out_data)
                : kAudioHardwareBadObjectError;
}

OSStatus set_property_data(DriverRef driver, AudioObjectID object, pid_t,
                           const AudioObjectPropertyAddress* address, std::uint32_t qualifier_size,
                           const void* qualifier, std::uint32_t data_size, const void* data) {
  Plugin* plugin = checked(driver);
  return plugin ? plugin->set_property_data(object, address, qualifier_size, qualifier, data_size,
                                            data)
                : kAudioHardwareBadObjectError;
}

OSStatus start_io(DriverRef driver, AudioObjectID device, std::uint32_t) {
  Plugin* plugin = checked(driver);
  if (plugin == nullptr || !is_device(device)) return kAudioHardwareBadObjectError;
  return plugin->start_io(device);
}

OSStatus stop_io(DriverRef driver, AudioObjectID device, std::uint32_t) {
  Plugin* plugin = checked(driver);
  if (plugin == nullptr || !is_device(device)) return kAudioHardwareBadObjectError;
  return plugin->stop_io(device);
}

OSStatus get_zero_time_stamp(DriverRef driver, AudioObjectID device, std::uint32_t,
                             Float64* out_sample_time, std::uint64_t* out_host_time,
                             std::uint64_t* out_seed) {
  Plugin* plugin = checked(driver);
  if (plugin == nullptr || !is_device(device)) return kAudioHardwareBadObjectError;
  plugin->zero_time_stamp(out_sample_time, out_host_time, out_seed);
  return kAudioHardwareNoError;
}

OSStatus will_do_io_operation(DriverRef driver, AudioObjectID device, std::uint32_t,
                              std::uint32_t operation, Boolean* out_will_do,
                              Boolean* out_in_place) {
  if (OSStatus status = device_only(driver, device); status != kAudioHardwareNoError) return status;
  if (out_will_do != nullptr) {
    *out_will_do = operation == kAudioServerPlugInIOOperationReadInput ||
                   operation == kAudioServerPlugInIOOperationWriteMix;
  }
  if (out_in_place != nullptr) *out_in_place = 1;
  return kAudioHardwareNoError;
}

OSStatus begin_end_io_operation(DriverRef driver, AudioObjectID device, std::uint32_t,
                                std::uint32_t, std::uint32_t,
                                const AudioServerPlugInIOCycleInfo*) {
  return device_only(driver, device);
}

OSStatus do_io_operation(DriverRef driver, AudioObjectID device, AudioObjectID stream,
                         std::uint32_t, std::uint32_t operation, std::uint32_t frame_count,
                         const AudioServerPlugInIOCycleInfo* cycle, void* main_buffer, void*) {
  Plugin* plugin = checked(driver);
  if (plugin == nullptr || !is_device(device)) return kAudioHardwareBadObjectError;
  if (stream != kObjectInputStream && stream != kObjectOutputStream) {
    return kAudioHardwareBadObjectError;
  }
  return plugin->do_io_operation(operation, frame_count, cycle, main_buffer);
}

const DriverInterface kDriverInterface{
    nullptr,
    query_interface,
    add_ref,
    release_ref,
    initialize,
    create_device,
    destroy_device,
    add_device_client,
    remove_device_client,
    perform_configuration_change,
    abort_configuration_change,
    has_property,
    is_property_settable,
    get_property_data_size,
    get_property_data,
    set_property_data,
    start_io,
    stop_io,
    get_zero_time_stamp,
    will_do_io_operation,
    begin_end_io_operation,
    do_io_operation,
    begin_end_io_operation,
};

}  // namespace

DriverRef driver_ref() { return &kDriverInterfacePtr; }

void* create(ValueRef requested_type) {
  if (g_active.load(std::memory_order_acquire) == nullptr) return nullptr;
  auto type = uuid_bytes(requested_type);
  if (!type || type != parse_uuid(kAudioServerPlugInTypeUUID)) return nullptr;
  return const_cast<DriverInterface**>(driver_ref());
}

VirtualMic::VirtualMic(Services services) : plugin_(std::make_unique<Plugin>(services)) {
  [[maybe_unused]] Plugin* previous = g_active.exchange(plugin_.get(), std::memory_order_acq_rel);
  assert(previous == nullptr && "one VirtualMic at a time");
}

VirtualMic::~VirtualMic() { g_active.store(nullptr, std::memory_order_release); }

}  // namespace quavora::driver
