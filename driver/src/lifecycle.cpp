// Reference counting, initialisation and configuration changes.
#include <limits>

#include "objects.hpp"
#include "plugin.hpp"

namespace quavora::driver {

using namespace hal;

namespace {
const StaticString kEmptyName{""};
const StaticString kDefaultBoxName{kBoxDefaultName};
const StaticString kBoxAcquiredKey{kStorageKeyBoxAcquired};
}  // namespace

double host_ticks_per_frame(Timebase timebase, double rate) {
  return (static_cast<double>(timebase.denominator) / static_cast<double>(timebase.numerator)) *
         1'000'000'000.0 / rate;
}

double adjusted_ticks_per_frame(double host_ticks, float pitch_adjust) {
  return host_ticks + (host_ticks / 100.0 * -2.0) * (static_cast<double>(pitch_adjust) - 0.5);
}

Plugin::Plugin(Services services) : services_(services) { state_.box_name = &kEmptyName; }

Plugin::~Plugin() { hal::release(state_.box_name); }

HResult Plugin::query_interface(const UuidBytes& interface_id, void** out) {
  if (out == nullptr) return kAudioHardwareIllegalOperationError;
  ValueRef requested = uuid_create(interface_id);
  if (requested == nullptr) return kAudioHardwareIllegalOperationError;
  auto bytes = uuid_bytes(requested);
  const bool answered = bytes == parse_uuid(kIUnknownUUID) ||
                        bytes == parse_uuid(kAudioServerPlugInDriverInterfaceUUID);
  hal::release(requested);
  if (!answered) return kNoInterface;
  add_ref();
  *out = const_cast<DriverInterface**>(driver_ref());
  return kAudioHardwareNoError;
}

std::uint32_t Plugin::add_ref() {
  std::lock_guard lock(mutex_);
  if (state_.ref_count < std::numeric_limits<std::uint32_t>::max()) ++state_.ref_count;
  return state_.ref_count;
}

std::uint32_t Plugin::release() {
  std::lock_guard lock(mutex_);
  if (state_.ref_count > 0) --state_.ref_count;
  return state_.ref_count;
}

OSStatus Plugin::initialize(const HostInterface* host) {
  if (host == nullptr) return kAudioHardwareIllegalOperationError;
  {
    std::lock_guard lock(mutex_);
    state_.host = host;
  }
  ValueRef stored = nullptr;
  host->CopyFromStorage(host, &kBoxAcquiredKey, &stored);
  std::optional<bool> acquired = boolean_value(stored);
  if (!acquired) {
    if (auto number = number_i32(stored)) acquired = *number != 0;
  }
  hal::release(stored);

  std::lock_guard lock(mutex_);
  if (acquired) state_.box_acquired = *acquired;
  if (string_text(state_.box_name).value_or("").empty()) {
    hal::release(state_.box_name);
    state_.box_name = &kDefaultBoxName;
  }
  recompute_ticks_locked();
  return kAudioHardwareNoError;
}

void Plugin::recompute_ticks_locked() {
  state_.host_ticks_per_frame = host_ticks_per_frame(services_.clock.timebase(), state_.sample_rate);
  state_.adjusted_ticks_per_frame =
      adjusted_ticks_per_frame(state_.host_ticks_per_frame, state_.pitch_adjust);
  publish_io_locked();
}

OSStatus Plugin::perform_configuration_change(AudioObjectID device, std::uint64_t action) {
  if (!is_device(device)) return kAudioHardwareBadObjectError;
  std::lock_guard lock(mutex_);
  switch (action) {
    case kActionRateChange:
      if (!is_valid_rate(state_.requested_sample_rate)) return kAudioHardwareBadObjectError;
      state_.sample_rate = state_.requested_sample_rate;
      recompute_ticks_locked();
      break;
    case kActionEnablePitchAdjust: state_.pitch_adjust_enabled = true; break;
    case kActionDisablePitchAdjust: state_.pitch_adjust_enabled = false; break;
    default: break;
  }
  return kAudioHardwareNoError;
}

}  // namespace quavora::driver
