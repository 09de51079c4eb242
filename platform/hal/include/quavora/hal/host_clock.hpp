#pragma once
// The monotonic host clock in ticks, and the ratio that turns ticks into nanoseconds
// (nanoseconds = ticks x numerator / denominator).
#include <atomic>
#include <cstdint>

namespace quavora::hal {

struct Timebase {
  std::uint32_t numerator = 1;
  std::uint32_t denominator = 1;
};

class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual std::uint64_t now() const = 0;
  virtual Timebase timebase() const = 0;
};

// CLOCK_MONOTONIC in nanoseconds (timebase 1/1).
class SystemHostClock final : public HostClock {
 public:
  std::uint64_t now() const override;
  Timebase timebase() const override { return {1, 1}; }
};

// A clock that moves only when told to, with a chosen timebase.
class FakeHostClock final : public HostClock {
 public:
  explicit FakeHostClock(Timebase timebase = {1, 1}) : timebase_(timebase) {}
  std::uint64_t now() const override { return now_.load(); }
  Timebase timebase() const override { return timebase_; }
  void set(std::uint64_t ticks) { now_.store(ticks); }
  void advance(std::uint64_t ticks) { now_.fetch_add(ticks); }

 private:
  Timebase timebase_;
  std::atomic<std::uint64_t> now_{0};
};

}  // namespace quavora::hal
