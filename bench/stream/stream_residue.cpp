// What /stream sessions leave in the engine process: the real quavora-engine with the fixture
// models and an uploaded target voice, then many sessions at once (each streams a few seconds of
// voice as fast as the engine takes it, with LavaSR); the engine's threads and resident memory
// after one session and an idle spell (the baseline: what any session loads once), right after
// the sessions closed, and once it has been idle again (until its threads are back at the
// baseline, at most a minute).
//
//   quavora-bench-stream-residue [--sessions 64] [--seconds 3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "quavora/tools/stream_client.hpp"
#include "support/engine_process.hpp"

using namespace quavora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kToken = "bench-token";

struct Usage {
  int threads = 0;
  long rss_kib = 0;
};

Usage usage_of(pid_t pid) {
  Usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) usage.threads = std::stoi(line.substr(8));
    if (line.starts_with("VmRSS:")) usage.rss_kib = std::stol(line.substr(6));
  }
  return usage;
}

void print(const char* when, const Usage& usage) {
  std::printf("%-26s %4d threads, %7.1f MB resident\n", when, usage.threads, usage.rss_kib / 1024.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = 64;
  double seconds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--sessions") == 0) sessions = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  testsupport::TempDir dir("quavora-bench-stream-residue");
  const auto models = tools::write_fixture_models(dir.path() / "models");
  const auto demo = tools::write_demo_wavs(dir.path() / "demo");
  if (!models || !demo) {
    std::fprintf(stderr, "could not write the fixtures\n");
    return 1;
  }
  engine::testing::EngineProcess engine({"--model-root", (dir.path() / "models").string()},
                                        {{"QUAVORA_ENGINE_TOKEN", kToken}});
  if (!engine.wait_until_ready(kToken, 60s)) {
    std::fprintf(stderr, "the engine did not get ready\n");
    return 1;
  }
  std::ifstream reference_file(demo->reference, std::ios::binary);
  const std::string reference((std::istreambuf_iterator<char>(reference_file)), {});
  const auto uploaded = engine.request({.method = "POST",
                                        .target = "/product/reference",
                                        .headers = {{"Authorization", "Bearer " + kToken}, {"X-Reference-Id", "bench"}},
                                        .body = reference});
  if (uploaded.status != 200) {
    std::fprintf(stderr, "reference upload: %u %s\n", uploaded.status, uploaded.body.c_str());
    return 1;
  }
  const auto input = tools::synthesize_voice({.seconds = seconds, .f0_hz = 115, .seed = 3});
  std::atomic<int> failed = 0;
  const auto session = [&] {
    auto client = tools::StreamClient::connect(
        {.port = engine.port(), .query = "upsampler=lavasr", .token = kToken, .timeout = std::chrono::minutes(10)});
    if (!client || !client->ready() || !client->stream(input, 320)) {
      ++failed;
      return;
    }
    client->close();
  };
  // One session first, so the baseline holds what any session loads once (model weights, caches).
  const pid_t pid = engine.child().pid();
  const int idle_threads = usage_of(pid).threads;
  session();
  Usage before = usage_of(pid);
  for (const auto start = Clock::now(); before.threads > idle_threads && Clock::now() - start < 60s;
       before = usage_of(pid)) {
    std::this_thread::sleep_for(1s);
  }
  print("before (one session done)", before);

  std::vector<std::thread> clients;
  for (int i = 0; i < sessions; ++i) clients.emplace_back(session);
  for (auto& client : clients) client.join();
  std::this_thread::sleep_for(1s);  // the sessions' ends reach the engine
  print("after the sessions", usage_of(pid));

  const auto idle_start = Clock::now();
  Usage idle = usage_of(pid);
  while (idle.threads > before.threads && Clock::now() - idle_start < 60s) {
    std::this_thread::sleep_for(1s);
    idle = usage_of(pid);
  }
  char label[64];
  std::snprintf(label, sizeof label, "idle for %.0f s",
                std::chrono::duration<double>(Clock::now() - idle_start).count() + 1);
  print(label, idle);
  if (failed > 0) std::printf("%d of %d sessions failed\n", failed.load(), sessions);
  return failed > 0 ? 1 : 0;
}
