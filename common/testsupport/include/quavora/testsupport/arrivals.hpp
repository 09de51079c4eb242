#pragma once
// When a growing recording grew, as seen by a thread that polls its size. A gap between two
// arrivals counts only the time the poller was looking: of each interval between two polls, at
// most `max_per_poll` counts, since a poll the machine held up saw only its own moment. A server
// that stops delivering shows as seconds watched without samples; a loaded machine holding the
// poller up for a second while the sound goes on (it all comes at once after) shows as one poll.
// A poll may also say the server delivered nothing to anyone meanwhile (a reference recording on
// the same server got nothing either): its interval then does not count.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quavora::testsupport {

class ArrivalWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Arrival {
    Clock::time_point at;
    std::size_t size;                // the recording's size then
    std::size_t grown;               // bytes since the arrival before
    Clock::duration since_previous;  // wall-clock time since the arrival before
    Clock::duration watched;         // of that, the time polls looked and found nothing new
    Clock::duration server_held;     // and the time the server delivered to nobody
  };

  explicit ArrivalWatch(Clock::duration max_per_poll = std::chrono::milliseconds(20)) : max_per_poll_(max_per_poll) {}

  // One poll: the recording's size now. The first poll that sees bytes is the first arrival.
  // `server_delivering` false: the interval since the poll before is the server's, not a gap's.
  void poll(std::size_t size, Clock::time_point now = Clock::now(), bool server_delivering = true);
  // Whether samples arrived at most `within` before `now`.
  bool arrived_within(Clock::duration within, Clock::time_point now) const;

  const std::vector<Arrival>& arrivals() const { return arrivals_; }
  // The longest time watched without samples among arrivals [from, to) (the first arrival has
  // nothing before it), and which arrival ended it; {0, to} when there is none.
  std::pair<Clock::duration, std::size_t> longest_watched(std::size_t from, std::size_t to) const;
  // For a failure: the arrival ending gap `i`, its chunk and the one before it in milliseconds of
  // sound at `bytes_per_ms`, and the poller's longest stall (the longest interval between two
  // polls), relative to `origin`.
  std::string describe(std::size_t i, std::size_t bytes_per_ms, Clock::time_point origin) const;

 private:
  Clock::duration max_per_poll_;
  std::vector<Arrival> arrivals_;
  std::size_t size_ = 0;
  Clock::duration watched_{}, server_held_{};
  Clock::time_point last_poll_{}, last_arrival_{};
  Clock::duration longest_poll_{};
  Clock::time_point longest_poll_end_{};
};

}  // namespace quavora::testsupport
