#include "quavora/testsupport/arrivals.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quavora::testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = ArrivalWatch::Clock;

struct Poll {
  Clock::duration after;  // since the poll before
  std::size_t size;
  bool server_delivering = true;
};

// The longest gap watched after the first arrival, polls given as (interval, size).
Clock::duration longest_gap(const std::vector<Poll>& polls) {
  ArrivalWatch watch;
  Clock::time_point now{1s};
  for (const auto& poll : polls) watch.poll(poll.size, now += poll.after, poll.server_delivering);
  return watch.longest_watched(0, watch.arrivals().size()).first;
}

TEST(ArrivalWatch, CountsOnlyTheTimeItsPollsLooked) {
  std::vector<Poll> steady{{2ms, 0}, {2ms, 10}};
  for (int i = 0; i < 5; ++i) steady.push_back({2ms, 10 + 10 * static_cast<std::size_t>(i + 1)});
  EXPECT_EQ(longest_gap(steady), 2ms);

  // Two seconds of polls that find nothing: a server that stopped delivering.
  auto silent = steady;
  for (int i = 0; i < 1000; ++i) silent.push_back({2ms, 60});
  silent.push_back({2ms, 80});
  EXPECT_EQ(longest_gap(silent), 2002ms);

  // The poller itself held up for 0.9 s, the sound all there after: one poll, 20 ms counted.
  auto held = steady;
  held.push_back({900ms, 60 + 900});
  EXPECT_EQ(longest_gap(held), 20ms);

  // The server held for everyone for 0.6 s, then 0.1 s of polls that find nothing: 0.1 s counted.
  auto server_held = steady;
  for (int i = 0; i < 300; ++i) server_held.push_back({2ms, 60, false});
  for (int i = 0; i < 50; ++i) server_held.push_back({2ms, 60});
  server_held.push_back({2ms, 60 + 700});
  EXPECT_EQ(longest_gap(server_held), 102ms);
}

TEST(ArrivalWatch, DescribesTheGapAndThePollersLongestStall) {
  ArrivalWatch watch;
  const Clock::time_point start{1s};
  watch.poll(64, start);
  watch.poll(64, start + 300ms);
  watch.poll(64, start + 350ms, false);
  watch.poll(64 * 400, start + 400ms);
  EXPECT_EQ(watch.describe(1, 64, start),
            "the gap ended 400 ms in, 400 ms after the samples before it (40 ms of it watched, 50 ms while the server "
            "delivered to nobody), and brought 399 ms "
            "of sound, after 1 ms in the chunk before it; 400 ms of sound arrived in 400 ms; the longest time "
            "between two polls was 300 ms, ending 300 ms in");
}

}  // namespace
}  // namespace quavora::testsupport
