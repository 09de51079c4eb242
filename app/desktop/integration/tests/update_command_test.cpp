#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/integration/integration_commands.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

using testing::page_call;

TEST(UpdateCommand, RunsTheExitCleanupToItsEndThenAnswersNull) {
  testsupport::TempDir dir;
  testing::FakeApp app(AppPaths::under(dir.path()));
  std::vector<std::string> steps;
  CommandTable table;
  plug_integration_commands(table, {.exit_cleanup = [&](AppHandle& handle) {
                                      EXPECT_EQ(&handle, &app);
                                      steps.push_back("engine");
                                      steps.push_back("microphone");
                                    }});
  Dispatcher dispatcher(app, std::move(table));

  auto [request, answer] = page_call("prepare_update_install", "{}");
  ASSERT_TRUE(dispatcher.invoke(request));
  EXPECT_EQ(std::get<Json>(answer->wait().value()), nullptr);
  EXPECT_EQ(steps, (std::vector<std::string>{"engine", "microphone"}));

  // Nothing to clean up: still null.
  CommandTable bare;
  plug_integration_commands(bare);
  Dispatcher bare_dispatcher(app, std::move(bare));
  auto [again, second] = page_call("prepare_update_install", "{}");
  ASSERT_TRUE(bare_dispatcher.invoke(again));
  EXPECT_EQ(std::get<Json>(second->wait().value()), nullptr);
}

}  // namespace
}  // namespace quavora::app
