// voiceTransformStart to "running" against the built quavora-engine with the fixture models on
// the simulated devices: the whole start with a cold engine (launched by the start) and with a
// warm one (running, reference already prepared), and the cold start's steps one by one (ensure
// engine, reference upload, effect and device list, /product/start). Then one status-monitor
// iteration (GET /product/status, the performance object, publishing "running"): wall and CPU
// time of the calling thread.
//   quavora-bench-voice-start [--runs 10] [--iterations 200]
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/testing/fake_app.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/reference.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "engine_control/status_monitor.hpp"
#include "engine_control/voice_run.hpp"
#include "engine_control/voice_state.hpp"
#include "bench_data.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/audio.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using namespace quavora::app;
using namespace quavora::bench;

namespace {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void print(const char* name, const std::vector<double>& values) {
  std::printf("%-28s p50 %8.2f  p95 %8.2f ms\n", name, percentile(values, 0.5), percentile(values, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  int iterations = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::stoi(argv[i + 1]);
    if (std::string(argv[i]) == "--iterations") iterations = std::stoi(argv[i + 1]);
  }
  ::setenv("QUAVORA_AUDIO", "sim", 1);
  ::unsetenv("QUAVORA_AUDIO_SIM");
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path fixtures = bin.parent_path() / "fixtures";
  quavora::testsupport::TempDir temp("quavora-bench-voice-start");
  quavora::app::testing::install_engine_runtime(temp.path(), bin / "quavora-engine");
  quavora::app::testing::FakeApp app(AppPaths::under(temp.path()));
  NativeEngineState& state = *app.states().engine;
  state.audio_host = [] { return std::unexpected(std::string("the default input stays")); };
  const ActiveRuntime runtime =
      must(activated_runtime(must(bundled_engine_descriptor(app.paths())), "bench", "coreml-fp32", fixtures / "models"));
  state.resolved_runtime.replace(runtime);
  const fs::path sample = fixtures / "demo" / "reference.wav";
  const Json options{{"voiceId", "demo"},
                     {"inputDevice", "Built-in Microphone"},
                     {"outputDevice", "Voice Changer Output"},
                     {"refWav", sample.string()}};

  std::vector<double> cold, warm, engine, reference, devices, start;
  for (int run = 0; run < runs; ++run) {
    // The whole start, cold then warm.
    (void)stop_engine_locked(app, state);
    auto begin = Clock::now();
    auto answer = must(start_voice_transform(app, state, *read_start_request(nlohmann::json(options))));
    if (answer["ok"] != true) fail(answer.dump());
    cold.push_back(ms(Clock::now() - begin));
    (void)stop_voice_transform(app, state);
    begin = Clock::now();
    answer = must(start_voice_transform(app, state, *read_start_request(nlohmann::json(options))));
    warm.push_back(ms(Clock::now() - begin));
    (void)stop_voice_transform(app, state);

    // The cold start's steps.
    (void)stop_engine_locked(app, state);
    begin = Clock::now();
    const EngineEndpoint endpoint = must(ensure_engine_started(app, state));
    auto step = Clock::now();
    engine.push_back(ms(step - begin));
    (void)must(configure_reference(state, endpoint, sample, std::nullopt));
    reference.push_back(ms(Clock::now() - step));
    step = Clock::now();
    (void)must(engine_request(endpoint, "/product/effect", "POST", effect_request_body(std::nullopt), std::nullopt));
    (void)must(engine_request(endpoint, "/devices?refresh=1", "GET", std::nullopt, std::nullopt));
    devices.push_back(ms(Clock::now() - step));
    step = Clock::now();
    const Json body{{"input_device", "Built-in Microphone"}, {"output_device", "Voice Changer Output"},
                    {"quality_mode", "adaptive"},          {"monitor_device", nullptr},
                    {"reference_id", *state.prepared_reference_id.copy()}, {"latency_override", nullptr},
                    {"test_input", nullptr}};
    (void)must(engine_request(endpoint, "/product/start", "POST", body, std::nullopt));
    start.push_back(ms(Clock::now() - step));
    (void)engine_request(endpoint, "/product/stop", "POST", Json::object(), std::nullopt);
  }
  std::printf("voiceTransformStart to running, %d runs\n", runs);
  print("cold (engine launched)", cold);
  print("warm (engine, reference)", warm);
  print("  ensure engine", engine);
  print("  reference upload", reference);
  print("  effect and devices", devices);
  print("  /product/start", start);

  // One monitor iteration against a running run.
  auto answer = must(start_voice_transform(app, state, *read_start_request(nlohmann::json(options))));
  if (answer["ok"] != true) fail(answer.dump());
  state.monitor_generation.fetch_add(1);  // the bench polls by itself
  const EngineEndpoint endpoint = *state.engine_endpoint.copy();
  std::vector<double> wall, cpu;
  for (int i = 0; i < iterations; ++i) {
    const auto begin = Clock::now();
    const double cpu_begin = thread_cpu_ms();
    const auto status = must(engine_request(endpoint, "/product/status", "GET", std::nullopt, std::nullopt));
    publish_engine_state(app, state, set_engine_state(state, "running", "Voice changer is running.", monitor_performance(status)));
    cpu.push_back(thread_cpu_ms() - cpu_begin);
    wall.push_back(ms(Clock::now() - begin));
  }
  std::printf("status monitor iteration, %d iterations\n", iterations);
  print("  wall", wall);
  print("  cpu (calling thread)", cpu);
  (void)stop_voice_transform(app, state);
  (void)stop_engine_locked(app, state);
  return 0;
}
