#include "quavora/common/channel.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quavora {
namespace {

using namespace std::chrono_literals;

// Long enough that a missed wake-up shows up as a timeout instead of a hang.
constexpr auto kGenerous = 10s;

// Gives a thread time to reach a blocking call. Tests stay correct if it has
// not got there yet; they just exercise the non-blocking path instead.
void let_thread_block() { std::this_thread::sleep_for(20ms); }

TEST(ChannelTest, ZeroCapacityIsRejected) {
  EXPECT_THROW(make_channel<int>(0), std::invalid_argument);
}

class ChannelCapacityTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChannelCapacityTest, BoundedFifoAcrossWrapAround) {
  const std::size_t capacity = GetParam();
  auto [tx, rx] = make_channel<int>(capacity);
  EXPECT_EQ(rx.capacity(), capacity);

  int next_in = 0;
  int next_out = 0;
  // Several rounds of fill / half-drain move the ring's head through every slot.
  for (int round = 0; round < 3; ++round) {
    while (rx.size() < capacity) ASSERT_TRUE(tx.try_send(next_in++));
    EXPECT_EQ(tx.try_send(-1), std::unexpected(SendError::full));
    EXPECT_EQ(rx.size(), capacity);

    for (std::size_t i = 0; i < (capacity + 1) / 2; ++i) {
      auto item = rx.try_recv();
      ASSERT_TRUE(item);
      EXPECT_EQ(*item, next_out++);
    }
    EXPECT_TRUE(tx.try_send(next_in++));
  }
  while (auto item = rx.try_recv()) EXPECT_EQ(*item, next_out++);
  EXPECT_EQ(next_out, next_in);
  EXPECT_EQ(rx.size(), 0u);
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty));
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChannelCapacityTest, ::testing::Values(1, 2, 7, 8, 64));

TEST(ChannelTest, MoveOnlyItems) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>(2);
  ASSERT_TRUE(tx.send(std::make_unique<int>(7)));
  auto item = rx.recv();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(**item, 7);
}

TEST(ChannelTest, DeadlinesExpireWithTimeout) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_EQ(rx.recv_for(50ms), std::unexpected(RecvError::timeout));
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 50ms), std::unexpected(RecvError::timeout));

  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(tx.send_for(2, 50ms), std::unexpected(SendError::timeout));
  EXPECT_EQ(tx.send_until(2, std::chrono::steady_clock::now() + 50ms),
            std::unexpected(SendError::timeout));
  EXPECT_EQ(rx.size(), 1u);
}

TEST(ChannelTest, PastDeadlineStillCompletesWhenPossible) {
  auto [tx, rx] = make_channel<int>(1);
  const auto past = std::chrono::steady_clock::now() - 1s;
  EXPECT_TRUE(tx.send_until(5, past));
  EXPECT_EQ(rx.recv_until(past).value(), 5);
  EXPECT_TRUE(tx.send_for(6, 0ms));
  EXPECT_EQ(rx.recv_for(-1ms).value(), 6);
}

TEST(ChannelTest, BlockedSenderResumesWhenSpaceFrees) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::jthread producer([&tx] { EXPECT_TRUE(tx.send(2)); });
  let_thread_block();
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv_for(kGenerous).value(), 2);
}

TEST(ChannelTest, EmptyHandlesReportDisconnected) {
  auto [tx, rx] = make_channel<int>(4);
  Sender<int> moved_tx = std::move(tx);
  Receiver<int> moved_rx = std::move(rx);

  const auto check_sender = [](Sender<int>& sender) {
    EXPECT_EQ(sender.send(1), std::unexpected(SendError::disconnected));
    EXPECT_EQ(sender.try_send(1), std::unexpected(SendError::disconnected));
    EXPECT_EQ(sender.send_for(1, 1ms), std::unexpected(SendError::disconnected));
  };
  const auto check_receiver = [](Receiver<int>& receiver) {
    EXPECT_EQ(receiver.recv(), std::unexpected(RecvError::disconnected));
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::disconnected));
    EXPECT_EQ(receiver.recv_for(1ms), std::unexpected(RecvError::disconnected));
    EXPECT_EQ(receiver.size(), 0u);
    EXPECT_EQ(receiver.capacity(), 0u);
  };
  Sender<int> default_tx;
  Receiver<int> default_rx;
  check_sender(tx);
  check_sender(default_tx);
  check_receiver(rx);
  check_receiver(default_rx);

  // Moving did not drop either side.
  ASSERT_TRUE(moved_tx.send(3));
  EXPECT_EQ(moved_rx.recv().value(), 3);
}

// Each way of giving up a handle must release exactly one count.
struct DropCase {
  const char* name;
  std::function<void(Sender<int>&)> drop_sender;
  std::function<void(Receiver<int>&)> drop_receiver;

  friend void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
};

class ChannelDropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(ChannelDropTest, SendersDisconnectOnlyWhenLastCopyIsGone) {
  auto [tx, rx] = make_channel<int>(4);
  Sender<int> copy = tx;
  Sender<int> assigned;
  assigned = copy;
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(copy.send(2));

  GetParam().drop_sender(tx);
  GetParam().drop_sender(copy);
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty)) << "a sender copy is still alive";

  ASSERT_TRUE(assigned.send(3));
  GetParam().drop_sender(assigned);
  // Queued items come first, then disconnection, repeatedly.
  EXPECT_EQ(rx.recv().value(), 3);
  EXPECT_EQ(rx.recv(), std::unexpected(RecvError::disconnected));
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::disconnected));
  EXPECT_EQ(rx.recv_for(1ms), std::unexpected(RecvError::disconnected));
}

TEST_P(ChannelDropTest, ReceiversDisconnectOnlyWhenLastCopyIsGone) {
  auto [tx, rx] = make_channel<int>(4);
  Receiver<int> copy = rx;
  Receiver<int> assigned;
  assigned = copy;

  GetParam().drop_receiver(rx);
  GetParam().drop_receiver(copy);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(assigned.recv().value(), 1);

  GetParam().drop_receiver(assigned);
  EXPECT_EQ(tx.send(2), std::unexpected(SendError::disconnected));
  EXPECT_EQ(tx.try_send(2), std::unexpected(SendError::disconnected));
  EXPECT_EQ(tx.send_for(2, 1ms), std::unexpected(SendError::disconnected));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ChannelDropTest,
    ::testing::Values(
        DropCase{"Reset", [](Sender<int>& s) { s.reset(); }, [](Receiver<int>& r) { r.reset(); }},
        DropCase{"AssignEmpty", [](Sender<int>& s) { s = Sender<int>(); },
                 [](Receiver<int>& r) { r = Receiver<int>(); }},
        DropCase{"MoveOutAndDestroy", [](Sender<int>& s) { Sender<int> gone = std::move(s); },
                 [](Receiver<int>& r) { Receiver<int> gone = std::move(r); }},
        DropCase{"ResetTwice",
                 [](Sender<int>& s) {
                   s.reset();
                   s.reset();
                 },
                 [](Receiver<int>& r) {
                   r.reset();
                   r.reset();
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelTest, SelfAssignmentKeepsTheHandle) {
  auto [tx, rx] = make_channel<int>(1);
  Sender<int>& alias = tx;
  tx = alias;
  ASSERT_TRUE(tx.send(1));
  tx.reset();
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv(), std::unexpected(RecvError::disconnected));
}

// Every blocked call must be woken once the other side is gone, whether it
// waits with or without a deadline.
class BlockedWakeTest
    : public ::testing::TestWithParam<std::pair<const char*, bool /*with deadline*/>> {};

TEST_P(BlockedWakeTest, LastSenderDropWakesEveryBlockedReceiver) {
  auto [tx, rx] = make_channel<int>(2);
  Sender<int> copy = tx;
  const bool with_deadline = GetParam().second;
  std::array<std::expected<int, RecvError>, 2> results;
  {
    std::vector<std::jthread> consumers;
    for (auto& result : results) {
      consumers.emplace_back([rx = rx, &result, with_deadline]() mutable {
        result = with_deadline ? rx.recv_for(kGenerous) : rx.recv();
      });
    }
    let_thread_block();
    tx.reset();
    copy.reset();
  }
  for (const auto& result : results) {
    EXPECT_EQ(result, std::unexpected(RecvError::disconnected));
  }
}

TEST_P(BlockedWakeTest, LastReceiverDropWakesEveryBlockedSender) {
  auto [tx, rx] = make_channel<int>(1);
  Receiver<int> copy = rx;
  ASSERT_TRUE(tx.send(0));
  const bool with_deadline = GetParam().second;
  std::array<std::expected<void, SendError>, 2> results;
  {
    std::vector<std::jthread> producers;
    for (auto& result : results) {
      producers.emplace_back([tx = tx, &result, with_deadline]() mutable {
        result = with_deadline ? tx.send_for(1, kGenerous) : tx.send(1);
      });
    }
    let_thread_block();
    rx.reset();
    copy.reset();
  }
  for (const auto& result : results) {
    EXPECT_EQ(result, std::unexpected(SendError::disconnected));
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, BlockedWakeTest,
                         ::testing::Values(std::pair{"Blocking", false},
                                           std::pair{"WithDeadline", true}),
                         [](const auto& info) { return std::string(info.param.first); });

TEST(ChannelTest, LastReceiverDropDestroysQueuedItems) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>(4);
  auto item = std::make_shared<int>(1);
  ASSERT_TRUE(tx.send(item));
  ASSERT_TRUE(tx.send(item));
  Receiver<std::shared_ptr<int>> copy = rx;
  rx.reset();
  EXPECT_EQ(item.use_count(), 3);
  copy.reset();
  EXPECT_EQ(item.use_count(), 1);
}

TEST(ChannelTest, ManyProducersManyConsumersDeliverEachItemOnce) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr int kPerProducer = 5000;
  auto [tx, rx] = make_channel<std::pair<int, int>>(8);

  // received[c] holds what consumer c saw, in order.
  std::array<std::vector<std::pair<int, int>>, kConsumers> received;
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < kConsumers; ++c) {
      threads.emplace_back([rx = rx, &mine = received[c]]() mutable {
        while (auto item = rx.recv()) mine.push_back(*item);
      });
    }
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([tx = tx, p]() mutable {
        for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send({p, i}));
      });
    }
    tx.reset();
    rx.reset();
  }

  std::vector<std::vector<int>> seen(kProducers, std::vector<int>(kPerProducer, 0));
  for (const auto& mine : received) {
    std::vector<int> last(kProducers, -1);
    for (auto [p, i] : mine) {
      ++seen[p][i];
      EXPECT_GT(i, last[p]) << "items from one producer arrived out of order";
      last[p] = i;
    }
  }
  for (int p = 0; p < kProducers; ++p) {
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], 1) << p << ":" << i;
  }
}

// Three int channels behind one Select.
class SelectTest : public ::testing::Test {
 protected:
  SelectTest() {
    for (int i = 0; i < 3; ++i) {
      auto [tx, rx] = make_channel<int>(64);
      EXPECT_EQ(select.add(rx), static_cast<std::size_t>(i));
      senders.push_back(std::move(tx));
      receivers.push_back(std::move(rx));
    }
  }

  std::vector<Sender<int>> senders;
  std::vector<Receiver<int>> receivers;
  Select select;
};

TEST_F(SelectTest, NothingReadyReportsNothing) {
  EXPECT_EQ(select.try_ready(), std::nullopt);
  EXPECT_EQ(select.ready_until(std::chrono::steady_clock::now() + 50ms), std::nullopt);
}

TEST_F(SelectTest, ReportsTheOnlyReadyReceiver) {
  for (std::size_t i = 0; i < senders.size(); ++i) {
    ASSERT_TRUE(senders[i].send(static_cast<int>(i)));
    EXPECT_EQ(select.try_ready(), i);
    EXPECT_EQ(select.ready(), i);
    EXPECT_EQ(select.ready_until(std::chrono::steady_clock::now()), i);
    EXPECT_EQ(receivers[i].try_recv().value(), static_cast<int>(i));
  }
}

TEST_F(SelectTest, DisconnectedReceiverIsReady) {
  senders[1].reset();
  EXPECT_EQ(select.try_ready(), 1u);
  EXPECT_EQ(select.ready(), 1u);
  EXPECT_EQ(receivers[1].try_recv(), std::unexpected(RecvError::disconnected));
}

TEST_F(SelectTest, EmptyReceiverHandleIsReady) {
  Select with_empty;
  with_empty.add(receivers[0]);
  EXPECT_EQ(with_empty.add(Receiver<int>()), 1u);
  EXPECT_EQ(with_empty.try_ready(), 1u);
}

TEST_F(SelectTest, BlocksUntilAnotherThreadMakesOneReady) {
  // A timed-out wait must leave nothing registered behind for later sends to touch.
  EXPECT_EQ(select.ready_until(std::chrono::steady_clock::now() + 50ms), std::nullopt);

  std::jthread producer([this] {
    let_thread_block();
    ASSERT_TRUE(senders[2].send(42));
    let_thread_block();
    senders[0].reset();
  });
  EXPECT_EQ(select.ready(), 2u);
  EXPECT_EQ(receivers[2].try_recv().value(), 42);
  EXPECT_EQ(select.ready_until(std::chrono::steady_clock::now() + kGenerous), 0u);
}

TEST_F(SelectTest, ReadyReceiversAreChosenFairly) {
  constexpr int kRounds = 3000;
  for (std::size_t n : {2u, 3u}) {
    Select subset;
    for (std::size_t i = 0; i < n; ++i) {
      subset.add(receivers[i]);
      ASSERT_TRUE(senders[i].send(0));
    }
    std::vector<int> picks(n, 0);
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t i = subset.ready();
      ++picks[i];
      // Keep every receiver non-empty.
      ASSERT_TRUE(receivers[i].try_recv());
      ASSERT_TRUE(senders[i].try_send(0));
    }
    // Expected share is 1/n; the bound sits far below it.
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_GT(picks[i], kRounds * 2 / (3 * static_cast<int>(n)))
          << "receiver " << i << " of " << n << " was starved";
    }
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(receivers[i].try_recv());
  }
}

TEST(SelectMixedTest, ReceiversOfDifferentTypes) {
  auto [int_tx, int_rx] = make_channel<int>(1);
  auto [str_tx, str_rx] = make_channel<std::string>(1);
  auto [ptr_tx, ptr_rx] = make_channel<std::unique_ptr<int>>(1);
  Select select;
  ASSERT_EQ(select.add(int_rx), 0u);
  ASSERT_EQ(select.add(str_rx), 1u);
  ASSERT_EQ(select.add(ptr_rx), 2u);

  ASSERT_TRUE(str_tx.send("hello"));
  ASSERT_EQ(select.ready(), 1u);
  EXPECT_EQ(str_rx.try_recv().value(), "hello");

  ASSERT_TRUE(ptr_tx.send(std::make_unique<int>(3)));
  ASSERT_EQ(select.ready(), 2u);
  EXPECT_EQ(*ptr_rx.try_recv().value(), 3);
  EXPECT_EQ(select.try_ready(), std::nullopt);
}

// Several consumers, each with its own Select over the same receivers, race
// for items. A lost wake-up shows up as a timeout.
TEST(SelectMixedTest, CompetingSelectsReceiveEverythingOnce) {
  constexpr int kPerChannel = 3000;
  constexpr int kConsumers = 3;
  auto [a_tx, a_rx] = make_channel<int>(4);
  auto [b_tx, b_rx] = make_channel<int>(1);

  std::vector<int> counts(2 * kPerChannel, 0);
  std::mutex counts_mutex;
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < kConsumers; ++c) {
      threads.emplace_back([&, open = std::vector<Receiver<int>>{a_rx, b_rx}]() mutable {
        const auto select_over = [&open] {
          Select select;
          for (const auto& rx : open) select.add(rx);
          return select;
        };
        Select select = select_over();
        while (!open.empty()) {
          const auto index = select.ready_until(std::chrono::steady_clock::now() + kGenerous);
          ASSERT_TRUE(index.has_value()) << "select missed a wake-up";
          auto item = open[*index].try_recv();
          if (item) {
            std::lock_guard lock(counts_mutex);
            ++counts[*item];
          } else if (item.error() == RecvError::disconnected) {
            // A disconnected receiver stays ready, so it leaves the Select.
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(*index));
            select = select_over();
          }
        }
      });
    }
    threads.emplace_back([tx = std::move(a_tx)]() mutable {
      for (int i = 0; i < kPerChannel; ++i) ASSERT_TRUE(tx.send(i));
    });
    threads.emplace_back([tx = std::move(b_tx)]() mutable {
      for (int i = 0; i < kPerChannel; ++i) ASSERT_TRUE(tx.send(kPerChannel + i));
    });
  }
  for (int i = 0; i < 2 * kPerChannel; ++i) ASSERT_EQ(counts[i], 1) << i;
}

}  // namespace
}  // namespace quavora

namespace quavora {
namespace {

TEST(RingChannelTest, FifoUntilFullThenDisconnectsEitherWay) {
  auto [tx, rx] = make_ring_channel<std::unique_ptr<int>>(3);
  EXPECT_EQ(rx.capacity(), 3u);
  int next_out = 0;
  for (int round = 0, next_in = 0; round < 3; ++round) {  // the indices wrap around
    while (rx.size() < 3) ASSERT_TRUE(tx.try_send(std::make_unique<int>(next_in++)));
    EXPECT_EQ(tx.try_send(std::make_unique<int>(-1)), std::unexpected(SendError::full));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(*rx.try_recv().value(), next_out++);
  }

  // Closing lets the receiver take what was sent first.
  tx.close();
  EXPECT_EQ(tx.try_send(std::make_unique<int>(0)), std::unexpected(SendError::disconnected));
  EXPECT_EQ(*rx.try_recv().value(), next_out);
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::disconnected));

  auto [tx2, rx2] = make_ring_channel<int>(1);
  rx2.reset();
  EXPECT_EQ(tx2.try_send(1), std::unexpected(SendError::disconnected));
  auto [tx3, rx3] = make_ring_channel<int>(1);
  EXPECT_EQ(rx3.try_recv(), std::unexpected(RecvError::empty));
  tx3.reset();
  EXPECT_EQ(rx3.try_recv(), std::unexpected(RecvError::disconnected));
}

// A producer thread sending into a ring wakes the consumer's Select every time; a lost wake-up
// shows up as a timeout.
TEST(RingChannelTest, SelectWakesForEachSendAndTheClose) {
  constexpr int kItems = 20'000;
  auto [tx, rx] = make_ring_channel<int>(8);
  auto [other_tx, other_rx] = make_channel<int>(1);
  Select select;
  EXPECT_EQ(select.add(other_rx), 0u);
  EXPECT_EQ(select.add(rx), 1u);
  std::jthread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kItems;) {
      if (tx.try_send(i)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  int expected = 0;
  for (;;) {
    const auto index = select.ready_until(std::chrono::steady_clock::now() + kGenerous);
    ASSERT_EQ(index, std::optional<std::size_t>(1)) << "select missed a wake-up";
    auto item = rx.try_recv();
    if (!item && item.error() == RecvError::disconnected) break;
    if (item) {
      ASSERT_EQ(*item, expected++);
    }
  }
  EXPECT_EQ(expected, kItems);
}

// A consumer at real-time priority, woken by a producer of normal priority on the same CPU, runs
// at once and preempts the producer inside its wake-up; taking its waiter back must let the
// producer finish. Each item that waits for the kernel's real-time throttling costs up to a second.
TEST(RingChannelTest, ARealtimeConsumerLetsThePreemptedProducerFinish) {
  constexpr int kItems = 2000;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(::sched_getcpu(), &one);
  cpu_set_t before;
  ASSERT_EQ(::pthread_getaffinity_np(::pthread_self(), sizeof before, &before), 0);
  auto [tx, rx] = make_ring_channel<int>(4);
  std::atomic<bool> refused{false};
  std::atomic<bool> consuming{false};
  int received = 0;
  std::jthread consumer([&, rx = std::move(rx)]() mutable {
    const sched_param param{.sched_priority = 1};
    if (::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) != 0 ||
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) != 0) {
      refused = true;
      return;
    }
    consuming = true;
    Select select;
    select.add(rx);
    for (;;) {
      select.ready();
      auto item = rx.try_recv();
      if (item) ++received;
      if (!item && item.error() == RecvError::disconnected) return;
    }
  });
  while (!refused && !consuming) std::this_thread::yield();
  if (refused) GTEST_SKIP() << "real-time scheduling is refused here";
  // No ASSERT from here on: the consumer ends only once the producer is gone.
  EXPECT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + 10s;  // then the producer gives up, so a failure ends
  for (int i = 0; i < kItems && std::chrono::steady_clock::now() < deadline;) {
    if (tx.try_send(i)) ++i;
  }
  tx.reset();
  consumer.join();
  ::pthread_setaffinity_np(::pthread_self(), sizeof before, &before);
  EXPECT_EQ(received, kItems);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace quavora
