#pragma once
// The virtual microphone plug-in: one box and two devices ("Voice Changer Output" and
// "Quavora Mic") answered through the driver interface. The services it uses are handed in, so
// the shared library passes the system's and tests pass fakes.
#include <memory>

#include "quavora/hal/bundle.hpp"
#include "quavora/hal/dispatch.hpp"
#include "quavora/hal/host_clock.hpp"
#include "quavora/hal/plugin_interface.hpp"
#include "quavora/hal/system_log.hpp"

namespace quavora::driver {

struct Services {
  const hal::HostClock& clock;
  hal::DispatchQueue& queue;
  const hal::ResourceLocator& resources;
  hal::SystemLog& log;
};

class Plugin;

// Owns the plug-in's state and makes it the one the driver interface answers for. One instance
// at a time; it must outlive every call made through the interface.
class VirtualMic {
 public:
  explicit VirtualMic(Services services);
  ~VirtualMic();
  VirtualMic(const VirtualMic&) = delete;
  VirtualMic& operator=(const VirtualMic&) = delete;

 private:
  std::unique_ptr<Plugin> plugin_;
};

// The driver reference: a pointer to the pointer to the interface table.
hal::DriverRef driver_ref();

// The factory: the driver reference when `requested_type` is the audio-server plug-in type and
// a VirtualMic exists, else null. Adds no reference.
void* create(hal::ValueRef requested_type);

}  // namespace quavora::driver
