// /stream sessions against the engine's HTTP server in process, with fixture models and an
// uploaded target voice: sessions per second (handshake to ready message) and audio seconds
// converted per wall-clock second, with 1, 4 and 8 concurrent sessions, without upsampling and
// with LavaSR (buffered, the defaults). Clients send 20 ms frames as fast as the engine takes them.
// The engine's session lines go to standard error; the figures go to standard output.
//
//   quavora-bench-stream [--seconds S] [--sessions N] 2>/dev/null
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "models/model_loader.hpp"
#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "quavora/tools/stream_client.hpp"
#include "server/http_server.hpp"
#include "server/router.hpp"
#include "server/server_state.hpp"

using namespace quavora;
using namespace quavora::engine;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs `work(i)` on `threads` threads at once; the wall time of the slowest.
template <class Work>
double run_concurrently(int threads, Work work) {
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int i = 0; i < threads; ++i) pool.emplace_back([&work, i] { work(i); });
  for (auto& t : pool) t.join();
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  double audio_seconds = 20;  // per session, for the throughput runs
  int sessions = 1000;        // per run, for the session-rate runs
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) audio_seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--sessions") == 0) sessions = std::atoi(argv[i + 1]);
  }

  testsupport::TempDir dir("stream-bench");
  const auto files = tools::write_fixture_models(dir.path() / "models");
  if (!files) {
    std::fprintf(stderr, "%s\n", files.error().c_str());
    return 1;
  }
  auto models = load_coreml_models(files->stream, files->reference, files->lavasr, "coreml-fp32");
  if (!models) {
    std::fprintf(stderr, "%s\n", models.error().c_str());
    return 1;
  }
  auto set = std::make_shared<ModelSet>();
  set->models = std::move(*models);
  auto state = std::make_shared<ServerState>();
  state->model_slot = std::make_shared<ModelSlot>();
  state->model_slot->fill(set);
  auto server = http::HttpServer::bind("127.0.0.1", 0, make_engine_router(state));
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  const std::uint16_t port = (*server)->port();
  std::thread serving([&] { (*server)->run(); });

  const auto reference = tools::synthesize_voice({.seconds = 7.0, .f0_hz = 210, .formant_scale = 1.15, .seed = 4});
  if (!tools::write_wav(dir.path() / "reference.wav", reference)) return 1;
  std::string wav;
  {
    std::FILE* f = std::fopen((dir.path() / "reference.wav").c_str(), "rb");
    char buffer[65536];
    for (std::size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) wav.append(buffer, n);
    if (f) std::fclose(f);
  }
  const auto uploaded = testsupport::http_request(
      port, {.method = "POST", .target = "/product/reference", .headers = {{"X-Reference-Id", "bench"}}, .body = wav});
  if (uploaded.status != 200) {
    std::fprintf(stderr, "reference upload: %u %s\n", uploaded.status, uploaded.body.c_str());
    return 1;
  }

  const auto input = tools::synthesize_voice({.seconds = audio_seconds, .f0_hz = 115, .seed = 3});
  struct Mode {
    const char* name;
    const char* query;
  } modes[] = {{"upsampler off", ""}, {"lavasr", "upsampler=lavasr"}};
  const int concurrency[] = {1, 4, 8};
  std::atomic<bool> failed = false;

  std::printf("sessions per second, handshake to ready then close (%d sessions a run)\n", sessions);
  for (const Mode& mode : modes) {
    for (const int threads : concurrency) {
      std::vector<double> ready_ms(static_cast<std::size_t>(sessions));
      const double wall = run_concurrently(threads, [&](int t) {
        for (int s = t; s < sessions; s += threads) {
          const auto start = Clock::now();
          auto client = tools::StreamClient::connect({.port = port, .query = mode.query});
          ready_ms[static_cast<std::size_t>(s)] = seconds_since(start) * 1000;
          if (!client || !client->ready()) {
            failed = true;
            continue;
          }
          client->close();
        }
      });
      std::ranges::sort(ready_ms);
      std::printf("  %-14s %d at once: %7.0f sessions/s; ready after %.2f ms median, %.2f ms p95\n", mode.name, threads,
                  sessions / wall, ready_ms[ready_ms.size() / 2], ready_ms[ready_ms.size() * 95 / 100]);
    }
  }

  std::printf("audio converted, %.0f s of 16 kHz voice per session in 20 ms frames\n", audio_seconds);
  for (const Mode& mode : modes) {
    for (const int threads : concurrency) {
      std::vector<double> session_wall(static_cast<std::size_t>(threads));
      const double wall = run_concurrently(threads, [&](int t) {
        auto client =
            tools::StreamClient::connect({.port = port, .query = mode.query, .timeout = std::chrono::minutes(10)});
        if (!client || !client->ready()) {
          failed = true;
          return;
        }
        const auto start = Clock::now();
        const auto replies = client->stream(input, 320);
        session_wall[static_cast<std::size_t>(t)] = seconds_since(start);
        if (!replies || client->ended()) failed = true;
        client->close();
      });
      const double total = audio_seconds * threads;
      std::printf("  %-14s %d at once: %7.1f audio s per wall s in all, %6.1f per session (%.2f s wall)\n", mode.name,
                  threads, total / wall, audio_seconds / *std::ranges::max_element(session_wall), wall);
    }
  }

  (*server)->stop();
  serving.join();
  if (failed) std::printf("some sessions failed\n");
  return failed ? 1 : 0;
}
