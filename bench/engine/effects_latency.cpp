// Added latency of the effects-only path, measured on simulated devices in real time: a generator
// stream plays tone bursts into a device that the microphone loops back, and each burst's onset
// is found in the generator's capture and again in the captured output. Both captures share the
// device timeline, so the difference is the path's latency, device buffers included.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects_owner.hpp"
#include "audio/levels.hpp"
#include "burst_probe.hpp"
#include "quavora/platform/audio_sim.hpp"

using namespace quavora;
using namespace quavora::engine;
using namespace quavora::bench;

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);

  const std::string capture = std::to_string(seconds + 2);
  const std::string description = R"([
    {"name": "Tone", "output": {"channels": 1, "buffer": {"default": 64, "min": 32, "max": 4096},
     "sink": {"kind": "capture", "seconds": )" + capture + R"(}}},
    {"name": "Mic", "input": {"channels": 1, "buffer": {"default": 64, "min": 32, "max": 4096},
     "source": {"kind": "loopback", "device": "Tone"}}},
    {"name": "Out", "output": {"channels": 2, "buffer": {"default": 64, "min": 32, "max": 4096},
     "sink": {"kind": "capture", "seconds": )" + capture + "}}}]";
  auto host = audio::open_simulated_host(description, audio::ClockKind::realtime);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  // A burst every 600 ms: 200 ms of tone, then silence long enough for the gate to close.
  auto schedule = std::make_shared<std::vector<std::int64_t>>();
  for (std::int64_t t = kRate / 2; t < static_cast<std::int64_t>(seconds) * kRate; t += 600 * kRate / 1000)
    schedule->push_back(t);
  level_store().gate = -60.0f;
  auto live = start_effects_owner(**host, {.input_device = "Mic", .output_device = "Out"});
  if (!live) {
    std::fprintf(stderr, "%s\n", live.error().c_str());
    return 1;
  }
  auto generator = start_burst_generator(**host, "Tone", schedule);
  if (!generator) {
    std::fprintf(stderr, "%s\n", generator.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto stats = snapshot_session(*live);
  stop_live_audio(*live);
  generator->reset();

  const auto played = (*host)->captured("Tone");
  const auto heard = (*host)->captured("Out");
  if (played.empty() || heard.empty()) return 1;
  const auto in = find_onsets(played.front().samples, played.front().channels, played.front().first_sample_time);
  const auto out = find_onsets(heard.front().samples, heard.front().channels, heard.front().first_sample_time);
  std::vector<double> delays;
  for (const std::int64_t t : out) {
    const auto it = std::ranges::upper_bound(in, t);
    if (it != in.begin()) delays.push_back(static_cast<double>(t - *(it - 1)) * 1000.0 / kRate);
  }
  if (delays.size() > 1) delays.erase(delays.begin());  // the first burst meets an unprimed path
  double sum = 0.0;
  for (double d : delays) sum += d;
  const double mean = delays.empty() ? 0.0 : sum / static_cast<double>(delays.size());
  const double minimum = 2.0 * 64.0 * 1000.0 / kRate;  // one input block plus one output block
  std::printf("effects-only path, 48 kHz, 64-frame device buffers, %d s, %zu bursts\n", seconds, delays.size());
  std::printf("measured onset delay: %.3f ms (status measuredLatencyMs %.3f)\n", mean,
              stats.measured_latency_ms.value_or(0.0));
  std::printf("theoretical minimum:  %.3f ms (the onset also waits for the voice gate to open)\n", minimum);
  std::printf("ratio measured/minimum: %.2f\n", minimum > 0 ? mean / minimum : 0.0);
  return 0;
}
