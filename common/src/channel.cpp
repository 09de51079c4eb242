#include "quavora/common/channel.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quavora::detail {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

long futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value, const timespec* deadline) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void SelectWaiter::notify() {
  if (signaled_.exchange(1, std::memory_order_release) == 0) futex(signaled_, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

bool SelectWaiter::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // steady_clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's absolute time-out.
  timespec until{};
  if (deadline) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
    until.tv_sec = static_cast<std::time_t>(ns < 0 ? 0 : ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns < 0 ? 0 : ns % 1'000'000'000);
  }
  for (;;) {
    if (signaled_.exchange(0, std::memory_order_acquire) != 0) return true;
    if (futex(signaled_, FUTEX_WAIT_BITSET_PRIVATE, 0, deadline ? &until : nullptr) != 0 && errno == ETIMEDOUT) {
      return signaled_.exchange(0, std::memory_order_acquire) != 0;
    }
  }
}

}  // namespace quavora::detail
