// The plug-in library: the system's services and the one exported factory.
#include "quavora/driver/virtual_mic.hpp"

namespace {

const char kLibraryAnchor = 0;

// Destroyed when the library is unloaded: the plug-in first, then the dispatch queue, whose
// worker is joined there.
struct Module {
  quavora::hal::SystemHostClock clock;
  quavora::hal::SerialDispatchQueue queue;
  quavora::hal::LoadedLibraryBundle bundle{&kLibraryAnchor};
  quavora::hal::Syslog log;
  quavora::driver::VirtualMic mic{{clock, queue, bundle, log}};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void* Nullsink_Create(
    const void* /*allocator*/, quavora::hal::ValueRef requested_type) {
  static Module module;
  return quavora::driver::create(requested_type);
}
