#include "sim_clock.hpp"

#include <algorithm>

#include "sim_stream.hpp"

namespace quavora::audio::sim {

void ManualClock::add(std::shared_ptr<StreamCore> stream) {
  std::lock_guard lock(mutex_);
  streams_.push_back(std::move(stream));
}

void ManualClock::remove(const StreamCore* stream) {
  std::shared_ptr<StreamCore> removed;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = std::find_if(streams_.begin(), streams_.end(), [stream](const auto& s) { return s.get() == stream; });
  if (it == streams_.end()) return;
  removed = std::move(*it);
  streams_.erase(it);
}

void ManualClock::advance(std::int64_t step_ns) {
  std::lock_guard advancing(advance_mutex_);
  const std::int64_t target = now() + step_ns;
  for (;;) {
    std::shared_ptr<StreamCore> due;
    std::int64_t due_at = kNever;
    {
      std::lock_guard lock(mutex_);
      for (const auto& stream : streams_) {
        const std::int64_t at = stream->next_event_ns();
        if (at <= target && at < due_at) {  // ties go to the stream that started first
          due = stream;
          due_at = at;
        }
      }
    }
    if (!due) break;
    if (due_at > now()) now_.store(due_at, std::memory_order_release);
    due->fire(now());  // without the lock: callbacks may build, play and drop streams
  }
  now_.store(target, std::memory_order_release);
}

}  // namespace quavora::audio::sim
