#include <gtest/gtest.h>

#include "services/api_broadcast.hpp"

namespace quavora::app {
namespace {

using nlohmann::json;

std::vector<int> drain(Receiver<ApiEvent>& stream) {
  std::vector<int> numbers;
  while (auto event = stream.try_recv()) numbers.push_back(event->value()["n"].get<int>());
  return numbers;
}

std::vector<int> range(int from, int to) {
  std::vector<int> numbers;
  for (int n = from; n < to; ++n) numbers.push_back(n);
  return numbers;
}

TEST(ApiBroadcast, SlowSubscriberIsDroppedWhileOthersReceiveEverything) {
  ApiSubscribers subscribers;
  auto slow = subscribers.subscribe();
  auto reader = subscribers.subscribe();

  // Both queues full; the slow stream never reads, and publishing does not wait for it.
  for (int n = 0; n < 64; ++n) subscribers.publish("status", {{"n", n}});
  EXPECT_EQ(drain(reader), range(0, 64));
  subscribers.publish("status", {{"n", 64}});
  subscribers.publish("status", {{"n", 65}});
  EXPECT_EQ(subscribers.size(), 1u);
  EXPECT_EQ(drain(reader), range(64, 66));

  // The dropped stream still gets what it had queued, then its queue is closed.
  EXPECT_EQ(drain(slow), range(0, 64));
  EXPECT_EQ(slow.try_recv().error(), RecvError::disconnected);
}

TEST(ApiBroadcast, ClosedSubscribersAreRemovedInOrder) {
  ApiSubscribers subscribers;
  subscribers.publish("voice", {{"voiceId", nullptr}});  // nobody listens: nothing happens
  auto first = subscribers.subscribe();
  auto gone = subscribers.subscribe();
  auto last = subscribers.subscribe();
  gone.reset();
  subscribers.publish("quality", {{"n", 1}});
  EXPECT_EQ(subscribers.size(), 2u);
  for (auto* stream : {&first, &last}) {
    const auto event = stream->try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name(), "quality");
    EXPECT_EQ(event->value(), (json{{"n", 1}}));
    EXPECT_EQ(event->frame(), "event: quality\ndata: {\"n\":1}\n\n");
  }
}

}  // namespace
}  // namespace quavora::app
