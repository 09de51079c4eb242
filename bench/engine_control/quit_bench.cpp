// Quitting while the voice changer runs: the exit cleanup that quavora-live runs on Quit (runs
// ended, the engine stopped by the exit worker, the default microphone put back), against the
// built quavora-engine with the fixture models, on the simulated devices or (--pulse) on a private
// PulseAudio server whose default input the run switches to the virtual microphone. Reports the
// cleanup's wall time (the process ends right after it) and when the exit worker had the engine
// stopped.
//   quavora-bench-quit [--runs 10] [--pulse]
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/exit_cleanup.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/default_microphone.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_control/voice_run.hpp"
#include "bench_data.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using namespace quavora::app;
using namespace quavora::bench;

namespace {

void print(const char* name, const std::vector<double>& values) {
  std::printf("%-34s p50 %8.1f  p95 %8.1f  max %8.1f ms\n", name, percentile(values, 0.5), percentile(values, 0.95),
              *std::max_element(values.begin(), values.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  bool pulse = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
    if (std::string(argv[i]) == "--pulse") pulse = true;
  }
  std::unique_ptr<quavora::testsupport::PulseServer> server;
  if (pulse) {
    server = must(quavora::testsupport::PulseServer::start(
        {quavora::testsupport::PulseServer::sine_source("desk", "Desk Mic", 440)}));
    if (auto made = quavora::audio::ensure_virtual_microphone(server->address()); !made) fail(made.error());
    (void)must(server->pactl({"set-default-source", "desk"}));
    server->export_client_env();
  } else {
    ::setenv("QUAVORA_AUDIO", "sim", 1);
    ::unsetenv("QUAVORA_AUDIO_SIM");
  }
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path fixtures = bin.parent_path() / "fixtures";
  quavora::testsupport::TempDir temp("quavora-bench-quit");
  quavora::app::testing::install_engine_runtime(temp.path(), bin / "quavora-engine");
  quavora::app::testing::FakeApp app(AppPaths::under(temp.path()));
  NativeEngineState& state = *app.states().engine;
  if (!pulse) state.audio_host = [] { return std::unexpected(std::string("the default input stays")); };
  state.resolved_runtime.replace(
      must(activated_runtime(must(bundled_engine_descriptor(app.paths())), "bench", "coreml-fp32", fixtures / "models")));
  const Json options{{"voiceId", "demo"},
                     {"inputDevice", pulse ? "Desk Mic" : "Built-in Microphone"},
                     {"outputDevice", "Voice Changer Output"},
                     {"refWav", (fixtures / "demo" / "reference.wav").string()}};

  std::vector<double> cleanup_ms, engine_ms;
  for (int run = 0; run < runs; ++run) {
    const auto answer = must(start_voice_transform(app, state, *read_start_request(nlohmann::json(options))));
    if (answer["ok"] != true) fail(answer.dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stream is converting

    auto stopped_at = std::make_shared<std::atomic<Clock::rep>>(0);
    const ExitCleanup cleanup{
        .end_runs = [&state](AppHandle&) { end_runs_on_exit(state); },
        .shutdown_engine =
            [&state, stopped_at](AppHandle& handle) {
              shutdown_engine_on_exit(handle, state);
              stopped_at->store(Clock::now().time_since_epoch().count());
            },
        .restore_default_microphone = [&state](AppHandle& handle) { restore_default_microphone(handle, state.audio_host); },
    };
    const auto begin = Clock::now();
    run_exit_cleanup(app, cleanup);
    cleanup_ms.push_back(ms(Clock::now() - begin));
    while (stopped_at->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine_ms.push_back(ms(Clock::time_point(Clock::duration(stopped_at->load())) - begin));
    if (server && server->pactl({"get-default-source"}).value_or("") != "desk\n") fail("the default input stayed switched");
  }
  std::printf("quit while running on %s, %d runs\n", pulse ? "a private PulseAudio server" : "simulated devices", runs);
  print("exit cleanup (the process ends)", cleanup_ms);
  print("engine stopped by the exit worker", engine_ms);
  return 0;
}
