// An application killed while its voice changer had made the virtual microphone the default
// input: how soon the engine's watchdog has the previous default back, and the engine gone. The
// application is engine_control_probe (it launches the built quavora-engine with the fixture
// models under the watchdog, then switches the default input of a private PulseAudio server);
// each run kills it with SIGKILL and watches the server.
//   quavora-bench-killed [--runs 10]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.hpp"
#include "engine_testing.hpp"
#include "quavora/platform/audio_pulse.hpp"
#include "quavora/platform/process.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quavora;
using namespace quavora::bench;

namespace {

void print(const char* name, const std::vector<double>& values) {
  std::printf("%-36s p50 %8.1f  p95 %8.1f  max %8.1f ms\n", name, percentile(values, 0.5), percentile(values, 0.95),
              *std::max_element(values.begin(), values.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
  }
  auto server = must(testsupport::PulseServer::start({testsupport::PulseServer::sine_source("desk", "Desk Mic", 440)}));
  if (auto made = audio::ensure_virtual_microphone(server->address()); !made) fail(made.error());
  (void)must(server->pactl({"set-default-source", "desk"}));
  auto host = must(audio::open_pulse_host(server->address()));
  const auto desk = must(host->device_for_uid("desk"));

  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path fixtures = bin.parent_path() / "fixtures";
  testsupport::TempDir temp("quavora-bench-killed");
  app::testing::install_engine_runtime(temp.path(), bin / "quavora-engine");
  server->export_client_env();  // for the probe: its audio server, not the simulated devices
  const std::vector<std::pair<std::string, std::string>> env = {{"QUAVORA_USER_DATA_DIR", (temp.path() / "data").string()}};

  std::vector<double> restored_ms, engine_ms;
  for (int run = 0; run < runs; ++run) {
    auto probe = must(process::spawn({.program = (bin.parent_path() / "tests" / "engine_control_probe").string(),
                                      .args = {temp.path().string(), (fixtures / "models").string(), "--switch-microphone"},
                                      .env = env,
                                      .stdin_mode = process::Stdin::null}));
    const process::UniqueFd out = probe->take_stdout();
    std::string line;
    for (char c; ::read(out.get(), &c, 1) == 1 && c != '\n';) line += c;
    if (line.empty()) fail("the probe did not launch the engine and switch the microphone");
    const pid_t watchdog = std::stoi(line);
    if (must(host->default_device(audio::Direction::input)) == desk) fail("the default input was not switched");

    probe->signal(SIGKILL);
    const auto killed = Clock::now();
    probe->wait();
    while (host->default_device(audio::Direction::input).value_or(0) != desk) {
      if (Clock::now() - killed > std::chrono::seconds(30)) fail("the default input stayed switched");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    restored_ms.push_back(ms(Clock::now() - killed));
    while (!app::testing::live_group_members(watchdog).empty()) {
      if (Clock::now() - killed > std::chrono::seconds(30)) fail("the engine outlived the killed application");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine_ms.push_back(ms(Clock::now() - killed));
  }
  std::printf("application killed while the voice changer had switched the microphone, %d runs\n", runs);
  print("default input back (the watchdog)", restored_ms);
  print("engine and watchdog gone", engine_ms);
  return 0;
}
