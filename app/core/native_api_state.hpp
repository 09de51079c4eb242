#pragma once
#include <atomic>
#include <cstdint>

#include "core/api_events.hpp"

namespace quavora::app {

// The local control API: its generation counter and, once started, its server (added by the
// local API).
struct NativeApiState {
  std::atomic<std::uint64_t> generation{0};
  // The event stream's broadcast, connected here at start-up before any command runs; while
  // unset, published events reach nobody.
  ApiEventPublisher publish_event;
};

}  // namespace quavora::app
