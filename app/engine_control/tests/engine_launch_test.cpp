// Launch, readiness, stop and stale cleanup against the fake engine, for what the real engine
// cannot be made to do.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "core/testing/fake_app.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/engine_watchdog.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_testing.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::group_ends;
using testing::live_group_members;

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() : app_(AppPaths::under(temp_.path())) {
    auto& limits = state().limits;
    limits.readiness_poll = 10ms;
    limits.exit_pause = 10s;  // ends as soon as the engine's output does
    limits.terminate_wait = 500ms;
    limits.terminate_poll = 10ms;
    limits.http_request_timeout = 5s;
    engine_root_ = testing::install_engine_runtime(temp_.path(), QUAVORA_BIN_DIR "/quavora-fake-engine");
    testing::write_placeholder_models(temp_.path() / "models");
  }

  NativeEngineState& state() { return *app_.states().engine; }
  fs::path executable() const { return engine_root_ / "quavora-engine"; }
  fs::path process_file() const { return *engine_process_file_path(app_.paths()); }

  // The fake engine with `mode` as the resolved runtime (set before any thread of the test runs).
  void use_fake_engine(const char* mode) {
    ASSERT_EQ(::setenv("QUAVORA_FAKE_ENGINE", mode, 1), 0);
    const auto descriptor = bundled_engine_descriptor(app_.paths());
    ASSERT_TRUE(descriptor) << descriptor.error();
    state().resolved_runtime.replace(*activated_runtime(*descriptor, "1", "coreml-fp32", temp_.path() / "models"));
  }

  pid_t wrapper_pid() { return state().engine_process.copy()->wrapper->id(); }

  std::vector<std::string> logs(std::string_view level) const { return testing::logged(app_, level); }

  quavora::testsupport::TempDir temp_;
  testing::FakeApp app_;
  fs::path engine_root_;
};

TEST_F(LaunchTest, FailedLaunchesStopTheEngineWithTheirTexts) {
  struct Case {
    const char* mode;
    std::string text;
    std::chrono::milliseconds deadline = 30s;  // for readiness
  };
  const std::vector<Case> cases = {
      {"exit-during-load",
       "Engine exited while loading (exit status 1): Could not load <path> the weights are damaged. Restart the app "
       "and update your graphics driver. Diagnostic details were saved to the application log."},
      {"never-ready",
       "Quavora Engine timed out while loading model weights. Last step: [ostrel-engine] loading model weights, step 3 "
       "of 7.",
       1s},
      {"no-auth", "The Quavora Engine started without its access token."},
      {"load-error", "The stream model is damaged."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    use_fake_engine(c.mode);
    state().limits.readiness_deadline = c.deadline;
    const auto started = ensure_engine_started(app_, state());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.text);
    EXPECT_FALSE(state().engine_endpoint.copy());
    EXPECT_FALSE(state().engine_process.copy());
    EXPECT_FALSE(fs::exists(process_file()));
    EXPECT_EQ(engine_runtime_status(state()).phase, "preparing");
  }
  // The exit is logged with the engine's last lines, which never leave in the failure text.
  const auto errors = logs("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Engine exited during model loading (exit status 1): [ostrel-engine] loading models\n"
            "[ostrel-engine] reading weights\n"
            "quavora-coreml-runner: Could not load /models/stream.mlmodelc: the weights are damaged...");
}

TEST_F(LaunchTest, AnEngineIgnoringTermIsKilledWithItsGroup) {
  use_fake_engine("ignore-term");
  const auto endpoint = ensure_engine_started(app_, state());
  ASSERT_TRUE(endpoint) << endpoint.error();
  const pid_t wrapper = wrapper_pid();
  EXPECT_GE(live_group_members(wrapper).size(), 2u);  // the watchdog and the engine
  EXPECT_EQ(testing::read_text(process_file()),
            R"({"pid":)" + std::to_string(wrapper) + R"(,"executable":")" + executable().string() + "\"}");

  ASSERT_TRUE(stop_engine_process(app_, state()));
  EXPECT_TRUE(group_ends(wrapper, 5s));
  EXPECT_FALSE(state().engine_endpoint.copy());
  EXPECT_FALSE(fs::exists(process_file()));
}

TEST_F(LaunchTest, ExitShutdownEndsRunsAndTheEngine) {
  use_fake_engine("ready");
  const auto endpoint = ensure_engine_started(app_, state());
  ASSERT_TRUE(endpoint) << endpoint.error();
  const pid_t wrapper = wrapper_pid();
  const auto monitor = state().monitor_generation.load();
  const auto run = state().run_generation.load();
  shutdown_engine_on_exit(app_, state());
  EXPECT_EQ(state().monitor_generation.load(), monitor + 1);
  EXPECT_EQ(state().run_generation.load(), run + 1);
  EXPECT_TRUE(group_ends(wrapper, 5s));
  EXPECT_FALSE(state().engine_endpoint.copy());
}

// What the launched engine finds in its environment, as the kernel handed it to the watchdog.
TEST_F(LaunchTest, LaunchEnvironmentIsTheCpuVariants) {
  use_fake_engine("ready");
  const auto endpoint = ensure_engine_started(app_, state());
  ASSERT_TRUE(endpoint) << endpoint.error();
  std::ifstream in("/proc/" + std::to_string(wrapper_pid()) + "/environ", std::ios::binary);
  std::map<std::string, std::string> environment;
  for (std::string entry; std::getline(in, entry, '\0');) {
    const auto equals = entry.find('=');
    environment[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  const fs::path engine_data = *engine_data_dir(app_.paths());
  const std::map<std::string, std::string> expected = {
      {"QUAVORA_ACCELERATOR", "cpu"},
      {"QUAVORA_DEVICE", "cpu"},
      {"QUAVORA_REQUIRE_GPU", "0"},
      {"QUAVORA_CPU_THREADS", "4"},
      {"OMP_WAIT_POLICY", "PASSIVE"},
      {"QUAVORA_ENGINE_DATA_DIR", (engine_data / "data").string()},
      {"QUAVORA_PARENT_LIFETIME_PIPE", "1"},
      {"QUAVORA_ENGINE_TOKEN", endpoint->token},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(environment[name], value) << name;
  (void)stop_engine_locked(app_, state());
}

constexpr const char* kWatchdog = QUAVORA_BIN_DIR "/quavora-engine-watchdog";
// The microphone a watchdog puts back is looked up on the built-in simulated devices.
const std::vector<std::pair<std::string, std::string>> kSimulatedDevices = {{"QUAVORA_AUDIO", "sim"},
                                                                            {"QUAVORA_AUDIO_SIM", ""}};

// Whether the group (of a watchdog) ends in time; one that does not is killed.
bool group_ended(pid_t group, std::chrono::milliseconds timeout = 5s) {
  const bool ended = group_ends(group, timeout);
  if (!ended) ::kill(-group, SIGKILL);
  return ended;
}

// A microphone record that the watchdog removes once it has looked at it: on the simulated devices
// the virtual microphone is not the default input.
fs::path write_microphone_record(const fs::path& dir) {
  const fs::path record = dir / "default-microphone.json";
  testing::write_text(record, R"({"previousUid":"usb"})");
  return record;
}

// The watchdog on its own (its parent, the test, lives on): it ends with its engine's status as a
// shell reports it, a stop signal ends the engine and then the watchdog with 128 plus the signal's
// number, and arguments not of its form are refused.
TEST(Watchdog, EndsWithItsEngineOrStopsItOnASignal) {
  struct Case {
    const char* name;
    std::vector<std::string> engine;
    int signal;  // sent once the engine runs; 0: none
    int status;
  };
  const std::vector<Case> cases = {
      {"exit code", {"/bin/sh", "-c", "exit 3"}, 0, 3},
      {"engine killed", {"/bin/sh", "-c", "kill -KILL $$"}, 0, 128 + SIGKILL},
      {"terminated", {"/bin/sleep", "30"}, SIGTERM, 143},
      {"interrupted", {"/bin/sleep", "30"}, SIGINT, 130},
      {"hung up", {"/bin/sleep", "30"}, SIGHUP, 129},
      {"no such engine", {"/nonexistent/quavora-engine"}, 0, 127},
      {"relative engine path", {"quavora-engine"}, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WatchdogCommand command{.parent = ::getpid(), .engine = c.engine};
    auto watchdog = process::spawn(
        {.program = kWatchdog, .args = command.args(), .stdin_mode = process::Stdin::pipe, .own_process_group = true});
    ASSERT_TRUE(watchdog) << watchdog.error();
    auto& child = **watchdog;
    if (c.signal != 0) {
      for (int i = 0; i < 500 && live_group_members(child.id()).size() < 2; ++i) std::this_thread::sleep_for(10ms);
      child.signal(c.signal);
    }
    EXPECT_EQ(child.wait().code, c.status);
    EXPECT_TRUE(group_ended(child.id()));
  }
}

// A PARENT_PID that is not the watchdog's parent when it starts (a process of the test, or one
// that has ended and whose pid may be reused) is an application already gone: the engine is
// stopped at once and the microphone looked at, not watched for ever.
TEST(Watchdog, AParentAlreadyGoneIsActedOnAtOnce) {
  quavora::testsupport::TempDir temp;
  auto other = process::spawn({.program = "/bin/sleep", .args = {"30"}, .stdin_mode = process::Stdin::null});
  auto ended = process::spawn({.program = "/bin/true", .stdin_mode = process::Stdin::null});
  ASSERT_TRUE(other && ended);
  (*ended)->wait();
  struct Case {
    const char* name;
    pid_t parent;
  };
  for (const Case& c : {Case{"not its parent", (*other)->id()}, Case{"ended", (*ended)->id()}}) {
    SCOPED_TRACE(c.name);
    const WatchdogCommand command{
        .parent = c.parent, .microphone_record = write_microphone_record(temp.path()), .engine = {"/bin/sleep", "30"}};
    auto watchdog = process::spawn({.program = kWatchdog,
                                    .args = command.args(),
                                    .env = kSimulatedDevices,
                                    .stdin_mode = process::Stdin::pipe,
                                    .own_process_group = true});
    ASSERT_TRUE(watchdog) << watchdog.error();
    EXPECT_TRUE(group_ended((*watchdog)->id()));
    EXPECT_EQ((*watchdog)->wait().code, 0);
    EXPECT_FALSE(fs::exists(command.microphone_record));
  }
  (*other)->signal(SIGKILL);
  (*other)->wait();
}

// A stop signal that comes with the application's end: the watchdog stops its engine (one that
// ignores SIGTERM, killed after the stop wait) and puts the microphone back too.
TEST(Watchdog, AStopSignalWithItsApplicationsEndAlsoPutsTheMicrophoneBack) {
  quavora::testsupport::TempDir temp;
  const fs::path record = write_microphone_record(temp.path());
  // The application: a shell that starts the watchdog with its own process id and waits.
  auto app = process::spawn({.program = "/bin/sh",
                             .args = {"-c", "\"$0\" $$ \"$@\" & wait", kWatchdog, record.string(), "", "/bin/sh", "-c",
                                      "trap '' TERM; exec /bin/sleep 30"},
                             .env = kSimulatedDevices,
                             .stdin_mode = process::Stdin::pipe,
                             .own_process_group = true});
  ASSERT_TRUE(app) << app.error();
  const pid_t group = (*app)->id();
  const auto engine_runs = [&] {
    return std::ranges::any_of(live_group_members(group), [](pid_t pid) {
      const auto args = process::command_line(pid);
      return args && !args->empty() && args->front() == "/bin/sleep";
    });
  };
  for (int i = 0; i < 500 && !engine_runs(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(engine_runs());

  (*app)->signal_group(SIGTERM);  // the application ends as its watchdog is told to stop
  EXPECT_EQ((*app)->wait().signal, SIGTERM);
  EXPECT_TRUE(group_ended(group, WatchdogLimits{}.engine_stop_wait + 5s));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(LaunchTest, EngineOutputFloodIsDrained) {
  use_fake_engine("flood");  // a megabyte of output before it listens
  const auto endpoint = ensure_engine_started(app_, state());
  ASSERT_TRUE(endpoint) << endpoint.error();
  EXPECT_EQ(engine_runtime_status(state()).phase, "ready");
  ASSERT_TRUE(stop_engine_locked(app_, state()));
}

TEST_F(LaunchTest, StaleCleanupKillsOnlyOurRecordedWrapper) {
  use_fake_engine("ready");
  const auto spawn = [&](std::vector<std::string> args) {
    auto child = process::spawn(
        {.program = "/bin/sh", .args = std::move(args), .stdin_mode = process::Stdin::null, .own_process_group = true});
    EXPECT_TRUE(child);
    return std::move(*child);
  };
  // A wrapper left by an earlier run, running the same executable.
  EngineCommand stale = build_engine_command(app_.paths(), executable(), engine_root_ / "lib");
  stale.args.insert(stale.args.end(), {"serve", "--port", "0"});
  auto wrapper = std::move(*process::spawn(stale.spawn_options(process::Stdin::pipe)));
  // Lookalikes: our watchdog running another program, the same arguments under another program,
  // and a plain process.
  EngineCommand other = build_engine_command(app_.paths(), "/bin/sleep", engine_root_ / "lib");
  other.arg("30");
  auto other_engine = std::move(*process::spawn(other.spawn_options(process::Stdin::pipe)));
  std::vector<std::string> same_arguments = stale.args;
  same_arguments.insert(same_arguments.begin(), {"-c", "sleep 30; :"});
  auto lookalike = spawn(same_arguments);
  auto unrelated = spawn({"-c", "sleep 30; :"});
  auto dead = spawn({"-c", "exit 0"});
  dead->wait();

  struct Case {
    const char* name;
    pid_t pid;
    process::Child* child;  // null: nothing of ours to watch
    bool killed;
  };
  const std::vector<Case> cases = {
      {"recorded wrapper", wrapper->id(), wrapper.get(), true},
      {"our watchdog with another program", other_engine->id(), other_engine.get(), false},
      {"lookalike", lookalike->id(), lookalike.get(), false},
      {"unrelated", unrelated->id(), unrelated.get(), false},
      {"our own process", ::getpid(), nullptr, false},
      {"dead process", dead->id(), nullptr, false},
  };
  // Once the engines run.
  for (auto* child : {wrapper.get(), other_engine.get()}) {
    for (int i = 0; i < 500 && live_group_members(child->id()).size() < 2; ++i) std::this_thread::sleep_for(10ms);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text(process_file(),
                        R"({"pid":)" + std::to_string(c.pid) + R"(,"executable":")" + executable().string() + "\"}");
    kill_stale_engine(app_.paths(), executable());
    EXPECT_FALSE(fs::exists(process_file()));
    if (c.child == nullptr) continue;
    if (c.killed) {
      EXPECT_EQ(c.child->wait().code, 143);  // it stopped the engine
      EXPECT_TRUE(group_ends(c.child->id(), 5s));
    } else {
      std::this_thread::sleep_for(50ms);
      EXPECT_FALSE(c.child->peek_exit());
    }
  }
  for (auto* child : {other_engine.get(), lookalike.get(), unrelated.get()}) child->signal_group(SIGKILL);

  // Unreadable and foreign files go too.
  testing::write_text(process_file(), "{not json");
  kill_stale_engine(app_.paths(), executable());
  EXPECT_FALSE(fs::exists(process_file()));
}

TEST_F(LaunchTest, APreparationFailureIsReportedAndPublished) {
  fs::remove_all(temp_.path() / "resources");  // no engine in the application's resources
  const auto started = ensure_engine_started(app_, state());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "The bundled Quavora Engine is unavailable. Reinstall the application and try again.");
  const auto status = engine_runtime_status(state());
  EXPECT_EQ(status.phase, "error");
  EXPECT_EQ(status.error_code, "incomplete_runtime");
  EXPECT_EQ(status.failure_phase, "checking");
  EXPECT_FALSE(status.retryable);
  EXPECT_FALSE(state().background_preparation_busy.load());
  EXPECT_EQ(logs("error").back(),
            "Engine preparation failed [incomplete_runtime]: The bundled Quavora Engine is unavailable. Reinstall the "
            "application and try again.");
}

TEST_F(LaunchTest, MissingFilesForgetTheResolvedRuntime) {
  use_fake_engine("ready");
  fs::remove_all(temp_.path() / "models" / "lavasr-coreml-fp32.mlmodelc");
  EXPECT_EQ(ensure_engine_started(app_, state()).error(),
            "The downloaded model package is incomplete. Retry engine setup to repair it.");
  EXPECT_FALSE(state().resolved_runtime.copy());

  use_fake_engine("ready");
  testing::write_placeholder_models(temp_.path() / "models");
  fs::remove(executable());
  EXPECT_EQ(ensure_engine_started(app_, state()).error(),
            "The bundled engine runtime is incomplete. Reinstall Quavora Live to repair it.");
  EXPECT_FALSE(state().resolved_runtime.copy());
}

}  // namespace
}  // namespace quavora::app
