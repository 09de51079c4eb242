#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/testing/fake_app.hpp"

namespace quavora::app {
namespace {

using testing::page_call;

TEST(Dispatcher, AsyncCommandIsAnsweredWhileBlockingBodiesHoldTheirThreads) {
  testing::FakeApp app(AppPaths::under(std::filesystem::temp_directory_path() / "quavora-dispatch-test"),
                       {.async_workers = 1, .max_blocking_threads = 8, .blocking_keep_alive = std::chrono::seconds(10)});
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};

  CommandTable table;
  // An engine start that holds its thread until released.
  table.plug("key_listener_status", answering([&](Invocation&) {
               ++holding;
               released.wait();
               return Outcome(Answer(Json("late")));
             }));
  table.plug("native_backend_request", [&](Invocation call) {
    // Holds a blocking thread until released, as a minutes-long method would.
    call.app.runtime().spawn_blocking([&, call = std::move(call)]() mutable {
      ++holding;
      released.wait();
      call.responder.resolve(Json(call.args.get<std::string>("method")));
    });
  });
  table.plug("native_get_app_settings", answering([](Invocation&) { return Outcome(Answer(Json{{"ok", true}})); }));
  Dispatcher dispatcher(app, std::move(table));

  auto [first, first_answer] = page_call("key_listener_status", "{}");
  auto [second, second_answer] = page_call("native_backend_request", R"({"method":"voiceTransformStart"})");
  ASSERT_TRUE(dispatcher.invoke(first));
  ASSERT_TRUE(dispatcher.invoke(second));
  EXPECT_FALSE(first_answer->answered());  // the caller did not wait for the blocking body

  auto [quick, quick_answer] = page_call("native_get_app_settings", "{}");
  ASSERT_TRUE(dispatcher.invoke(quick));
  EXPECT_EQ(std::get<Json>(quick_answer->wait().value()), (Json{{"ok", true}}));
  // Argument errors of async commands are answered from the worker too.
  auto [bad, bad_answer] = page_call("native_backend_request", R"({"payload":1})");
  ASSERT_TRUE(dispatcher.invoke(bad));
  EXPECT_EQ(bad_answer->wait(), Outcome(std::unexpected(std::string(
                                    "invalid args `method` for command `native_backend_request`: missing field `method`"))));

  while (holding < 2) std::this_thread::yield();
  EXPECT_GE(app.runtime().blocking_threads(), 2u);
  EXPECT_FALSE(first_answer->answered());
  EXPECT_FALSE(second_answer->answered());
  release.set_value();
  EXPECT_EQ(std::get<Json>(first_answer->wait().value()), "late");
  EXPECT_EQ(std::get<Json>(second_answer->wait().value()), "voiceTransformStart");
}

}  // namespace
}  // namespace quavora::app
