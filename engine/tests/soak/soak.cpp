// Soak run of the engine: for --seconds, on simulated devices with the real-time clock, voice
// pipelines (each quality mode in turn) and effects-only pipelines start and stop with effect and
// monitor changes, while two /stream sessions convert audio back to back. At the end it reports
// output under-runs, the engine's memory growth (RSS) and threads left behind, and fails on
// failed requests, leaked threads or unbounded memory growth.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "quavora/tools/stream_client.hpp"
#include "support/engine_process.hpp"

namespace {

using namespace std::chrono_literals;
using quavora::engine::testing::EngineProcess;
using quavora::testsupport::HttpRequest;
namespace fs = std::filesystem;
namespace fx = quavora::tools;

constexpr std::size_t kMaxRssGrowthKb = 64 * 1024;
// The address sanitizer keeps freed memory in quarantine (256 MB by default), so the engine's RSS
// says nothing about leaks there; growth is judged in the normal build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kJudgeRss = false;
#else
constexpr bool kJudgeRss = true;
#endif
const std::string kToken = "soak-token";

std::atomic<int> failures{0};

void fail(const std::string& what) {
  std::fprintf(stderr, "soak: FAILED %s\n", what.c_str());
  failures.fetch_add(1);
}

std::size_t rss_kb(pid_t pid) {
  return static_cast<std::size_t>(quavora::testsupport::status_kib(std::to_string(pid), "VmRSS").value_or(0));
}

// Thread names of the process, with their counts.
std::map<std::string, int> threads(pid_t pid) {
  std::map<std::string, int> names;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  return names;
}

std::string describe(const std::map<std::string, int>& names) {
  std::string out;
  for (const auto& [name, count] : names) out += name + "×" + std::to_string(count) + " ";
  return out;
}

class Engine {
 public:
  Engine(const fs::path& models, const fs::path& devices)
      : process_({"--model-root", models.string()},
                 {{"QUAVORA_ENGINE_TOKEN", kToken}, {"QUAVORA_AUDIO_SIM", devices.string()},
                  {"QUAVORA_START_LEVELS", "0"}}) {}

  quavora::testsupport::HttpResult call(const std::string& method, const std::string& target,
                                        const std::string& body = {},
                                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest request{.method = method, .target = target, .headers = std::move(headers), .body = body};
    request.headers.emplace_back("Authorization", "Bearer " + kToken);
    if (!body.empty() && method == "POST" && target != "/product/reference")
      request.headers.emplace_back("Content-Type", "application/json");
    try {
      return process_.request(request);
    } catch (const std::exception& e) {
      fail(method + " " + target + ": " + e.what());
      return {};
    }
  }

  // A request that must answer 200.
  std::string expect_ok(const std::string& method, const std::string& target, const std::string& body = {},
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto result = call(method, target, body, std::move(headers));
    if (result.status != 200) fail(method + " " + target + " answered " + std::to_string(result.status) + ": " + result.body);
    return result.body;
  }

  pid_t pid() { return process_.child().pid(); }
  std::uint16_t port() const { return process_.port(); }

 private:
  EngineProcess process_;
};

std::uint64_t member(const std::string& json, const std::string& name) {
  const auto at = json.find("\"" + name + "\":");
  if (at == std::string::npos) return 0;
  return std::strtoull(json.c_str() + at + name.size() + 3, nullptr, 10);
}

void stream_sessions(std::uint16_t port, const std::vector<float>& input, std::chrono::steady_clock::time_point end,
                     std::atomic<std::uint64_t>& sessions, bool lavasr) {
  const std::string query = lavasr ? "upsampler=lavasr&current=240&future=100&smooth=20" : "current=240";
  constexpr std::size_t kFrame = 1'600;  // 100 ms at 16 kHz
  while (std::chrono::steady_clock::now() < end) {
    auto client = fx::StreamClient::connect({.port = port, .query = query, .token = kToken});
    if (!client || !client->ready()) {
      fail("stream session did not start: " + (client ? client->setup_messages().back() : client.error()));
      return;
    }
    for (std::size_t at = 0; at + kFrame <= input.size() && std::chrono::steady_clock::now() < end; at += kFrame) {
      auto replies = client->stream(std::span(input).subspan(at, kFrame), kFrame);
      if (!replies) {
        fail("stream session: " + replies.error());
        return;
      }
      std::this_thread::sleep_for(100ms);  // real time
    }
    client->close();
    sessions.fetch_add(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);

  quavora::testsupport::TempDir dir("quavora-soak");
  auto models = fx::write_fixture_models(dir.path() / "models");
  auto demo = fx::write_demo_wavs(dir.path() / "demo");
  if (!models || !demo) {
    std::fprintf(stderr, "soak: could not write the fixtures\n");
    return 1;
  }
  const fs::path devices = dir.path() / "devices.json";
  std::ofstream(devices) << R"([
    {"name": "Mic", "input": {"channels": 1, "source": {"kind": "wav", "path": ")" << demo->input.string() << R"("}}},
    {"name": "Voice Changer Output", "uid": "Quavora_UID", "output": {"channels": 2}},
    {"name": "Speakers", "output": {"channels": 2}},
    {"name": "Headphones", "output": {"channels": 2}}])";

  Engine engine(dir.path() / "models", devices);
  for (int i = 0; i < 300 && engine.call("GET", "/health").body.find("\"state\":\"ready\"") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  std::ifstream reference_file(demo->reference, std::ios::binary);
  const std::string reference((std::istreambuf_iterator<char>(reference_file)), {});
  engine.expect_ok("POST", "/product/reference", reference, {{"x-reference-id", "soak-voice"}});

  const std::string effect = R"({"id": "soak", "preset": {"name": "Soak", "chain": [], "output_gain_db": -3}})";
  const auto voice_start = [](const std::string& mode) {
    return R"({"input_device": "Mic", "output_device": "Voice Changer Output", "reference_id": "soak-voice", "quality_mode": ")" +
           mode + "\"}";
  };
  // One warm-up cycle, so the baseline holds the memory a run keeps (models, caches, pools).
  engine.expect_ok("POST", "/product/start", voice_start("adaptive"));
  std::this_thread::sleep_for(2s);
  engine.expect_ok("POST", "/product/stop");
  std::this_thread::sleep_for(500ms);
  const std::size_t rss_start = rss_kb(engine.pid());
  const auto threads_start = threads(engine.pid());

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::atomic<std::uint64_t> sessions{0};
  std::thread plain([&] { stream_sessions(engine.port(), fx::synthesize_voice({.seconds = 5, .seed = 9}), end, sessions, false); });
  std::thread upsampled([&] { stream_sessions(engine.port(), fx::synthesize_voice({.seconds = 5, .seed = 4}), end, sessions, true); });

  std::uint64_t runs = 0, underruns = 0, peak_rss = rss_start;
  const char* modes[] = {"adaptive", "high-quality", "low-latency"};
  while (std::chrono::steady_clock::now() < end) {
    engine.expect_ok("POST", "/product/start", voice_start(modes[runs % 3]));
    std::this_thread::sleep_for(2s);
    engine.expect_ok("POST", "/product/effect", effect);
    engine.expect_ok("POST", "/product/monitor", R"({"monitor_device": "Headphones"})");
    std::this_thread::sleep_for(2s);
    engine.expect_ok("POST", "/product/monitor", R"({"monitor_device": null})");
    const std::string status = engine.expect_ok("GET", "/product/status");
    underruns += member(status, "outputUnderruns") + member(status, "monitorUnderruns");
    if (status.find("\"state\":\"running\"") == std::string::npos) fail("voice run not running: " + status);
    engine.expect_ok("POST", "/product/effect", R"({"id": null, "preset": null})");
    engine.expect_ok("POST", "/product/stop");

    engine.expect_ok("POST", "/product/start", R"({"input_device": "Mic", "output_device": "Voice Changer Output"})");
    std::this_thread::sleep_for(1s);
    engine.expect_ok("POST", "/product/effect", effect);
    std::this_thread::sleep_for(1s);
    const std::string effects_status = engine.expect_ok("GET", "/product/status");
    underruns += member(effects_status, "outputUnderruns");
    engine.expect_ok("POST", "/product/stop");
    engine.expect_ok("POST", "/product/effect", R"({"id": null, "preset": null})");
    ++runs;
    peak_rss = std::max(peak_rss, rss_kb(engine.pid()));
  }
  plain.join();
  upsampled.join();
  std::this_thread::sleep_for(1s);

  const std::size_t rss_end = rss_kb(engine.pid());
  const auto threads_end = threads(engine.pid());
  const long growth = static_cast<long>(rss_end) - static_cast<long>(rss_start);
  std::printf("soak: %d s, %llu start/stop cycles, %llu stream sessions, %llu output under-runs\n", seconds,
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(sessions.load()),
              static_cast<unsigned long long>(underruns));
  std::printf("soak: RSS %zu kB after warm-up, %zu kB at the end (%+ld kB), peak %llu kB\n", rss_start, rss_end, growth,
              static_cast<unsigned long long>(peak_rss));
  std::printf("soak: threads after warm-up: %s\nsoak: threads at the end:    %s\n", describe(threads_start).c_str(),
              describe(threads_end).c_str());
  // Connection threads come and go with the test's own requests; every other thread must be gone.
  auto without_http = [](std::map<std::string, int> names) {
    names.erase("quavora-http");
    return names;
  };
  if (without_http(threads_end) != without_http(threads_start)) fail("threads left behind");
  if (!kJudgeRss) std::printf("soak: memory growth not judged under the address sanitizer\n");
  if (kJudgeRss && growth > static_cast<long>(kMaxRssGrowthKb)) fail("memory grew by " + std::to_string(growth) + " kB");
  if (runs == 0 || sessions.load() == 0) fail("nothing ran");
  std::printf("soak: %s\n", failures.load() == 0 ? "passed" : "FAILED");
  return failures.load() == 0 ? 0 : 1;
}
