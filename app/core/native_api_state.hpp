#pragma once
#include <atomic>
#include <cstdint>

namespace quavora::app {

// The local control API: its generation counter and, once started, its server (added by the
// local API).
struct NativeApiState {
  std::atomic<std::uint64_t> generation{0};
};

}  // namespace quavora::app
