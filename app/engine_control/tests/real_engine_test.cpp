// The built quavora-engine with the fixture models, launched and supervised through engine control.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "core/testing/fake_app.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/engine_workers.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_testing.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::group_ends;

// Every engine of this test program runs on the simulated audio devices; set before any thread.
const bool kSimulatedAudio = ::setenv("QUAVORA_AUDIO", "sim", 1) == 0 && ::unsetenv("QUAVORA_AUDIO_SIM") == 0;

const fs::path kFixtureModels = QUAVORA_FIXTURES_DIR "/models";

class RealEngineTest : public ::testing::Test {
 protected:
  RealEngineTest() : app_(AppPaths::under(temp_.path())) {
    EXPECT_TRUE(kSimulatedAudio);
    auto& limits = state().limits;
    limits.readiness_poll = 20ms;
    limits.start_poll = 5ms;
    limits.terminate_poll = 10ms;
    testing::install_engine_runtime(temp_.path(), QUAVORA_BIN_DIR "/quavora-engine");
    const auto descriptor = bundled_engine_descriptor(app_.paths());
    EXPECT_TRUE(descriptor) << descriptor.error();
    state().resolved_runtime.replace(*activated_runtime(*descriptor, "fixture", "coreml-fp32", kFixtureModels));
  }

  NativeEngineState& state() { return *app_.states().engine; }
  pid_t wrapper_pid() { return state().engine_process.copy()->wrapper->id(); }

  quavora::testsupport::TempDir temp_;
  testing::FakeApp app_;
};

TEST_F(RealEngineTest, LaunchReuseRestartAndStop) {
  state().level_settings.replace({{"output", 0.5}});

  // Two callers at once: one launch; the second waits for it and reuses its engine.
  auto second = std::async(std::launch::async, [&] { return ensure_engine_started(app_, state()); });
  const auto first = ensure_engine_started(app_, state());
  ASSERT_TRUE(first) << first.error();
  const auto other = second.get();
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->base_url, first->base_url);
  EXPECT_EQ(other->token, first->token);
  EXPECT_EQ(first->token.size(), 43u);
  EXPECT_EQ(first->token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const pid_t wrapper = wrapper_pid();

  std::vector<std::string> phases;
  for (const auto& status : testing::published_statuses(app_)) phases.push_back(status["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"preparing", "ready"}));

  // The engine checks the token, and took the level settings once it was ready.
  const auto health = engine_request(*first, "/health", "GET", std::nullopt, std::nullopt);
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ((*health)["state"], "ready");
  EXPECT_EQ((*health)["auth_required"], true);
  EXPECT_EQ(engine_request({first->base_url, "wrong"}, "/health", "GET", std::nullopt, std::nullopt).error(),
            "Unauthorized local engine request.");
  const auto levels = engine_request(*first, "/product/levels", "POST", nlohmann::ordered_json::object(), std::nullopt);
  ASSERT_TRUE(levels) << levels.error();
  EXPECT_EQ((*levels)["output"], 0.5);

  // A healthy engine is reused, also through the start worker's entry.
  for (const auto& reused : {ensure_engine_started(app_, state()), ensure_engine_running(app_, state())}) {
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->token, first->token);
  }
  EXPECT_EQ(wrapper_pid(), wrapper);
  EXPECT_FALSE(state().start_worker_busy.load());

  // An effects-only start with a test input runs.
  const auto started = engine_request(*first, "/product/start", "POST",
                                      nlohmann::ordered_json{{"input_device", "Built-in Microphone"},
                                                             {"output_device", "Voice Changer Output"},
                                                             {"test_input", QUAVORA_FIXTURES_DIR "/demo/input.wav"}},
                                      std::nullopt);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["state"], "running");
  EXPECT_EQ((*started)["qualityMode"], "effects");
  ASSERT_TRUE(engine_request(*first, "/product/stop", "POST", nlohmann::ordered_json::object(), std::nullopt));

  // A pending restart launches a new engine with a new port and token; the old one is gone.
  state().engine_restart_pending = true;
  const auto restarted = ensure_engine_started(app_, state());
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_FALSE(state().engine_restart_pending.load());
  EXPECT_NE(restarted->base_url, first->base_url);
  EXPECT_NE(restarted->token, first->token);
  EXPECT_TRUE(group_ends(wrapper, 5s));

  const pid_t second_wrapper = wrapper_pid();
  ASSERT_TRUE(stop_engine_locked(app_, state()));
  EXPECT_TRUE(group_ends(second_wrapper, 5s));
  EXPECT_FALSE(running_engine_endpoint(state()));
  EXPECT_FALSE(fs::exists(*engine_process_file_path(app_.paths())));
  EXPECT_FALSE(engine_health(state()));
}

TEST_F(RealEngineTest, AKilledApplicationLeavesNoEngine) {
  auto probe = process::spawn({.program = QUAVORA_TEST_BIN_DIR "/engine_control_probe",
                               .args = {temp_.path().string(), kFixtureModels.string()},
                               .stdin_mode = process::Stdin::null});
  ASSERT_TRUE(probe) << probe.error();
  const process::UniqueFd out = (*probe)->take_stdout();
  std::string line;
  for (char c; ::read(out.get(), &c, 1) == 1 && c != '\n';) line += c;
  ASSERT_FALSE(line.empty()) << "the probe did not launch the engine";
  const pid_t wrapper = std::stoi(line);
  EXPECT_GE(testing::live_group_members(wrapper).size(), 2u);

  (*probe)->signal(SIGKILL);
  (*probe)->wait();
  EXPECT_TRUE(group_ends(wrapper, 2s));
}

}  // namespace
}  // namespace quavora::app
