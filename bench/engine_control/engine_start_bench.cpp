// Engine start to ready through the supervisor (ensure_engine_started with the production
// limits), split into spawn (the launch has recorded the engine's endpoint), first answer (the
// engine answers GET /health, asked every millisecond from beside the supervisor) and ready (the
// supervisor returns). The fake engine loads nothing; the real engine loads the fixture models.
//   quavora-bench-engine-start [--launches 20]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/fake_app.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/runtime_files.hpp"
#include "engine_control/runtime_resolution.hpp"
#include "bench_data.hpp"
#include "engine_testing.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quavora::app;
using quavora::bench::ms;
using quavora::bench::percentile;

namespace {

struct Launch {
  double spawn_ms = 0, answer_ms = 0, ready_ms = 0;
};

std::vector<Launch> measure(const fs::path& engine, const fs::path& models, int launches) {
  quavora::testsupport::TempDir temp("quavora-bench-start");
  quavora::app::testing::install_engine_runtime(temp.path(), engine);
  quavora::app::testing::FakeApp app(AppPaths::under(temp.path()));
  NativeEngineState& state = *app.states().engine;
  const auto descriptor = bundled_engine_descriptor(app.paths());
  if (!descriptor) {
    std::fprintf(stderr, "%s\n", descriptor.error().c_str());
    std::exit(1);
  }
  const ActiveRuntime runtime = *activated_runtime(*descriptor, "bench", "coreml-fp32", models);

  std::vector<Launch> out;
  for (int i = 0; i < launches; ++i) {
    state.resolved_runtime.replace(runtime);
    Launch launch;
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread watcher([&] {
      std::optional<EngineEndpoint> endpoint;
      while (!done && !(endpoint = state.engine_endpoint.copy())) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (!endpoint) return;
      launch.spawn_ms = ms(Clock::now() - start);
      while (!done && !engine_request(*endpoint, "/health", "GET", std::nullopt, std::nullopt)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      launch.answer_ms = ms(Clock::now() - start);
    });
    const auto started = ensure_engine_started(app, state);
    launch.ready_ms = ms(Clock::now() - start);
    done = true;
    watcher.join();
    if (!started) {
      std::fprintf(stderr, "launch failed: %s\n", started.error().c_str());
      std::exit(1);
    }
    if (launch.answer_ms == 0) launch.answer_ms = launch.ready_ms;
    (void)stop_engine_process(app, state);
    out.push_back(launch);
  }
  return out;
}

void report(const char* name, const std::vector<Launch>& launches) {
  std::vector<double> spawn, answer, ready;
  for (const auto& l : launches) {
    spawn.push_back(l.spawn_ms);
    answer.push_back(l.answer_ms);
    ready.push_back(l.ready_ms);
  }
  std::printf("%-12s spawn p50 %6.1f p95 %6.1f | first answer p50 %6.1f p95 %6.1f | ready p50 %6.1f p95 %6.1f ms\n",
              name, percentile(spawn, 0.5), percentile(spawn, 0.95), percentile(answer, 0.5),
              percentile(answer, 0.95), percentile(ready, 0.5), percentile(ready, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
  int launches = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--launches") launches = std::stoi(argv[i + 1]);
  }
  ::setenv("QUAVORA_AUDIO", "sim", 1);
  ::setenv("QUAVORA_FAKE_ENGINE", "ready", 1);
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  quavora::testsupport::TempDir placeholders("quavora-bench-models");
  quavora::app::testing::write_placeholder_models(placeholders.path());

  report("fake engine", measure(bin / "quavora-fake-engine", placeholders.path(), launches));
  report("real engine", measure(bin / "quavora-engine", bin.parent_path() / "fixtures" / "models", launches));
  return 0;
}
