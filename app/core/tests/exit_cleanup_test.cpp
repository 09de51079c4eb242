#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/exit_cleanup.hpp"
#include "core/paths.hpp"
#include "core/testing/fake_app.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;

TEST(ExitCleanup, EndsRunsRestoresAtOnceWaitsForTheEngineAtMostItsBoundAndRunsOnce) {
  const fs::path root = fs::temp_directory_path() / ("quavora-exit-" + std::to_string(::getpid()));
  testing::FakeApp app(AppPaths::under(root));
  const fs::path refs = *live_refs_temp_dir(app.paths());
  fs::create_directories(refs);
  fs::create_directories(refs.parent_path() / "4242");  // a copy left by another (crashed) run
  std::ofstream(refs / "reference.wav") << "RIFF";

  std::promise<void> release;
  auto released = release.get_future().share();
  auto engine_done = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> steps;
  const ExitCleanup cleanup{
      .end_runs = [&](AppHandle&) { steps.push_back("runs"); },
      .shutdown_engine =
          [released, engine_done](AppHandle&) {
            released.wait();  // an engine that does not stop in time
            *engine_done = true;
          },
      .restore_default_microphone = [&](AppHandle&) { steps.push_back(fs::exists(refs) ? "mic" : "mic late"); },
      .limits = {.engine_stop_wait = std::chrono::milliseconds(50)},
  };
  run_exit_cleanup(app, cleanup);
  EXPECT_EQ(steps, (std::vector<std::string>{"runs", "mic"}));
  EXPECT_FALSE(*engine_done);  // the microphone did not wait for the engine
  EXPECT_FALSE(fs::exists(refs.parent_path()));
  EXPECT_TRUE(fs::exists(root / "tmp"));  // only the references' folder goes

  // The exit after the exit request (or a copy of the cleanup) finds it done.
  const ExitCleanup copy = cleanup;
  run_exit_cleanup(app, copy);
  EXPECT_EQ(steps.size(), 2u);
  release.set_value();
  fs::remove_all(root);
}

}  // namespace
}  // namespace quavora::app
