#include "quavora/testsupport/arrivals.hpp"

#include <algorithm>
#include <cmath>

namespace quavora::testsupport {

namespace {
long long ms(ArrivalWatch::Clock::duration d) { return std::llround(std::chrono::duration<double, std::milli>(d).count()); }
}  // namespace

void ArrivalWatch::poll(std::size_t size, Clock::time_point now, bool server_delivering) {
  if (last_poll_ != Clock::time_point{}) {
    const auto interval = now - last_poll_;
    if (interval > longest_poll_) {
      longest_poll_ = interval;
      longest_poll_end_ = now;
    }
    if (server_delivering) {
      watched_ += std::min(interval, max_per_poll_);
    } else {
      server_held_ += interval;
    }
  }
  last_poll_ = now;
  if (size == size_) return;
  const bool first = arrivals_.empty();
  arrivals_.push_back({.at = now,
                       .size = size,
                       .grown = size - size_,
                       .since_previous = first ? Clock::duration{} : now - last_arrival_,
                       .watched = first ? Clock::duration{} : watched_,
                       .server_held = first ? Clock::duration{} : server_held_});
  size_ = size;
  last_arrival_ = now;
  watched_ = server_held_ = {};
}

bool ArrivalWatch::arrived_within(Clock::duration within, Clock::time_point now) const {
  return !arrivals_.empty() && now - last_arrival_ <= within;
}

std::pair<ArrivalWatch::Clock::duration, std::size_t> ArrivalWatch::longest_watched(std::size_t from,
                                                                                    std::size_t to) const {
  std::pair<Clock::duration, std::size_t> longest{Clock::duration{}, to};
  for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, arrivals_.size()); ++i) {
    if (arrivals_[i].watched > longest.first) longest = {arrivals_[i].watched, i};
  }
  return longest;
}

std::string ArrivalWatch::describe(std::size_t i, std::size_t bytes_per_ms, Clock::time_point origin) const {
  if (i == 0 || i >= arrivals_.size()) return "no gap";
  const auto& a = arrivals_[i];
  const auto total_span = arrivals_.back().at - arrivals_.front().at;
  return "the gap ended " + std::to_string(ms(a.at - origin)) + " ms in, " + std::to_string(ms(a.since_previous)) +
         " ms after the samples before it (" + std::to_string(ms(a.watched)) + " ms of it watched, " +
         std::to_string(ms(a.server_held)) + " ms while the server delivered to nobody), and brought " +
         std::to_string(a.grown / bytes_per_ms) + " ms of sound, after " +
         std::to_string(arrivals_[i - 1].grown / bytes_per_ms) + " ms in the chunk before it; " +
         std::to_string(arrivals_.back().size / bytes_per_ms) + " ms of sound arrived in " +
         std::to_string(ms(total_span)) + " ms; the longest time between two polls was " +
         std::to_string(ms(longest_poll_)) + " ms, ending " + std::to_string(ms(longest_poll_end_ - origin)) +
         " ms in";
}

}  // namespace quavora::testsupport
