#pragma once
// Time arithmetic of the simulation and the manual clock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "quavora/platform/audio_sim.hpp"

namespace quavora::audio::sim {

inline constexpr std::int64_t kNever = INT64_MAX;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Nanoseconds from sample time 0 to sample time `frames` (>= 0), rounded down.
constexpr std::int64_t frames_to_ns(std::int64_t frames, std::uint32_t rate) {
  return frames / rate * kNsPerSecond + frames % rate * kNsPerSecond / rate;
}

// The last sample time at or before `ns` (any sign).
constexpr std::int64_t ns_to_frames_floor(std::int64_t ns, std::uint32_t rate) {
  std::int64_t seconds = ns / kNsPerSecond;
  std::int64_t rest = ns % kNsPerSecond;
  if (rest < 0) {
    rest += kNsPerSecond;
    --seconds;
  }
  return seconds * rate + rest * rate / kNsPerSecond;
}

// The first sample time at or after `ns` (any sign); undoes frames_to_ns().
constexpr std::int64_t ns_to_frames_ceil(std::int64_t ns, std::uint32_t rate) {
  return -ns_to_frames_floor(-ns, rate);
}

inline std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class StreamCore;

// Runs the due events of all playing streams in time order on the thread that advances it.
class ManualClock {
 public:
  std::int64_t now() const { return now_.load(std::memory_order_acquire); }
  void add(std::shared_ptr<StreamCore> stream);
  void remove(const StreamCore* stream);
  void advance(std::int64_t step_ns);

 private:
  std::mutex advance_mutex_;  // one advance at a time
  mutable std::mutex mutex_;  // guards streams_
  std::vector<std::shared_ptr<StreamCore>> streams_;  // in the order they started
  std::atomic<std::int64_t> now_{0};
};

// What a host shares with its streams; outlives the host while streams hold it.
struct SimContext {
  ClockKind kind = ClockKind::realtime;
  std::int64_t epoch_ns = 0;  // sample time 0 of every device
  ManualClock manual;

  std::int64_t now_ns() const { return kind == ClockKind::manual ? manual.now() : steady_now_ns(); }
};

}  // namespace quavora::audio::sim
