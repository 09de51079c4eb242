// Added latency of the effects-only path, measured on simulated devices in real time: tone
// bursts go into the microphone, and each burst's onset is found again in the captured output.
// Both sides share the simulated device timeline, so the difference is the path's latency.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects_owner.hpp"
#include "audio/levels.hpp"
#include "quavora/platform/audio_sim.hpp"

using namespace quavora;
using namespace quavora::engine;

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);

  constexpr int kRate = 48000, kOnMs = 200, kOffMs = 400;
  const std::string description = R"([
    {"name": "Mic", "input": {"channels": 1, "buffer": {"default": 64, "min": 32, "max": 4096},
     "source": {"kind": "bursts", "frequency": 1000, "amplitude": 0.25, "on_ms": 200, "off_ms": 400}}},
    {"name": "Out", "output": {"channels": 2, "buffer": {"default": 64, "min": 32, "max": 4096},
     "sink": {"kind": "capture", "seconds": )" + std::to_string(seconds + 2) + "}}}]";
  auto host = audio::open_simulated_host(description, audio::ClockKind::realtime);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  level_store().gate = -60.0f;
  auto live = start_effects_owner(**host, {.input_device = "Mic", .output_device = "Out"});
  if (!live) {
    std::fprintf(stderr, "%s\n", live.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto stats = snapshot_session(*live);
  stop_live_audio(*live);

  const auto captured = (*host)->captured("Out");
  if (captured.empty()) return 1;
  const auto& out = captured.front();
  const std::int64_t period = (kOnMs + kOffMs) * kRate / 1000;
  std::vector<double> delays;
  bool quiet = true;
  for (std::size_t f = 0; f < out.samples.size() / out.channels; ++f) {
    const float v = std::fabs(out.samples[f * out.channels]);
    if (quiet && v > 0.001f) {
      const std::int64_t t = out.first_sample_time + static_cast<std::int64_t>(f);
      delays.push_back(static_cast<double>(t % period) * 1000.0 / kRate);
      quiet = false;
    } else if (!quiet && v == 0.0f) {
      // The burst has ended once the output has been exactly silent for a while.
      std::size_t g = f;
      while (g < out.samples.size() / out.channels && out.samples[g * out.channels] == 0.0f && g - f < 2400) ++g;
      if (g - f >= 2400) quiet = true;
      f = g;
    }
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
