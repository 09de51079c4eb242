#include "quavora/hal/host_clock.hpp"

#include <time.h>

namespace quavora::hal {

std::uint64_t SystemHostClock::now() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace quavora::hal
