#include "quavora/common/named_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>

namespace quavora {
namespace {

TEST(NamedThread, KeepsFullNameInRegistryAndShortNameInKernel) {
  const std::string name = "quavora-ostrel-effects-owner";  // longer than 15 bytes
  std::promise<void> release;
  std::promise<std::pair<std::string, std::string>> seen;
  auto thread = NamedThread::spawn(name, [&] {
    char kernel_name[64] = {};
    pthread_getname_np(pthread_self(), kernel_name, sizeof kernel_name);
    seen.set_value({current_thread_name(), kernel_name});
    release.get_future().wait();
  });
  ASSERT_TRUE(thread.has_value()) << thread.error();
  EXPECT_EQ(thread->name(), name);

  const auto [own, kernel] = seen.get_future().get();
  EXPECT_EQ(own, name);
  EXPECT_EQ(kernel, name.substr(0, 15));
  const auto running = running_thread_names();
  EXPECT_EQ(std::count(running.begin(), running.end(), name), 1);

  release.set_value();
  thread->join();
  const auto after = running_thread_names();
  EXPECT_EQ(std::count(after.begin(), after.end(), name), 0);
}

TEST(NamedThread, HasTwoMebibyteStack) {
  std::size_t stack = 0;
  auto thread = NamedThread::spawn("stack-probe", [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_GE(stack, kNamedThreadStackBytes);
  EXPECT_LT(stack, 2 * kNamedThreadStackBytes);
}

TEST(NamedThread, DestructorJoinsAndDetachedThreadLeavesRegistryWhenDone) {
  std::atomic<bool> ran = false;
  {
    auto thread = NamedThread::spawn("joined-on-drop", [&] { ran = true; });
    ASSERT_TRUE(thread.has_value());
  }
  EXPECT_TRUE(ran);

  std::promise<void> done;
  auto detached = NamedThread::spawn("detached-one", [&] { done.set_value(); });
  ASSERT_TRUE(detached.has_value());
  detached->detach();
  EXPECT_FALSE(detached->joinable());
  done.get_future().wait();
  for (int i = 0; i < 1000; ++i) {  // the entry goes when the thread function returns
    const auto names = running_thread_names();
    if (std::find(names.begin(), names.end(), "detached-one") == names.end()) return;
    std::this_thread::yield();
  }
  ADD_FAILURE() << "detached thread stayed in the registry";
}

}  // namespace
}  // namespace quavora
