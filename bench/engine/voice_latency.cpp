// End-to-end latency of the voice pipeline per quality mode, on simulated devices in real time
// with the fixture models. A generator stream plays tone bursts into a device that the
// microphone loops back; each burst's onset is found in the generator's capture and again in
// the captured output. Both captures are on the shared device timeline, so the difference is
// what a listener hears: microphone to output, device buffers included.
//
// The onset is where the signal first reaches 10 % of its early peak. The fixture conversion is
// a linear-phase FIR (centre tap 96 samples at 16 kHz, 6 ms) and, with LavaSR, an interpolator
// that puts input sample i at output 3i + 24 (0.5 ms); both shift the onset. That shift is
// computed offline through the same resamplers and fixture models and printed on its own.
//
// Theoretical latency, in ms (means):
//   chunk + future + smooth                    a step emits `chunk` once chunk + future + smooth are queued
// + output target = 40 + RTF x chunk           the output queue is pulled there while the gate is closed
// + input block / 2                            waiting for the 256-frame block that completes the window
// + output buffer x 1.5                        10 ms buffer, plus half a buffer until the next callback
// + resampler look-ahead                       48 -> 16 kHz input (and 16 -> 48 kHz output in low-latency)
// Where the onset falls inside a chunk does not matter: a sample that waits less for its window
// waits that much longer in the output queue.
// The measured onset delay is compared with theory + model onset shift; the status document's
// measuredLatencyMs (which knows nothing of the model) with theory alone.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/levels.hpp"
#include "audio/output_stage.hpp"
#include "audio/quality_mode.hpp"
#include "audio/voice_owner.hpp"
#include "burst_probe.hpp"
#include "dsp/sinc_resampler.hpp"
#include "fixture_model_set.hpp"
#include "models/model_calls.hpp"
#include "quavora/platform/audio_sim.hpp"
#include "quavora/tools/fixture_models.hpp"
#include "voice_probe.hpp"

using namespace quavora;
using namespace quavora::engine;
using namespace quavora::bench;

namespace {

constexpr std::uint32_t kInputBlockFrames = 256;  // the live loop's input buffer at 48 kHz
constexpr float kGateDb = -60.0f;
constexpr double kDefaultRtf = 0.6;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::ranges::sort(v);
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

std::string device_description(int seconds) {
  const std::string capture = std::to_string(seconds + 6);
  return R"([
    {"name": "Tone", "output": {"channels": 1, "buffer": {"default": 256, "min": 32, "max": 4096},
     "sink": {"kind": "capture", "seconds": )" +
         capture + R"(}}},
    {"name": "Mic", "input": {"channels": 1, "buffer": {"default": 256, "min": 32, "max": 4096},
     "source": {"kind": "loopback", "device": "Tone"}}},
    {"name": "Out", "output": {"channels": 2, "buffer": {"default": 480, "min": 32, "max": 4096},
     "sink": {"kind": "capture", "seconds": )" +
         capture + "}}}]";
}

bool run_mode(const std::shared_ptr<ModelSet>& models, std::string_view mode, int seconds,
              std::span<const float> taps) {
  const QualityModeSettings settings = quality_mode_settings(mode);
  const bool lavasr = settings.upsampler == "lavasr";
  const auto schedule =
      std::make_shared<const std::vector<std::int64_t>>(burst_schedule(settings.ladder.front(), seconds));

  auto host = audio::open_simulated_host(device_description(seconds), audio::ClockKind::realtime);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return false;
  }
  auto live = start_audio_owner(**host, models,
                                {.input_device = "Mic",
                                 .output_device = "Out",
                                 .reference_id = "bench-voice",
                                 .quality_mode = std::string(mode)});
  if (!live) {
    std::fprintf(stderr, "%s: %s\n", std::string(mode).c_str(), live.error().c_str());
    return false;
  }
  auto generator = start_burst_generator(**host, "Tone", schedule);
  if (!generator) {
    std::fprintf(stderr, "%s\n", generator.error().c_str());
    return false;
  }

  const LiveStats before = snapshot_session(*live);
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu_used = cpu_seconds() - cpu_before;
  const LiveStats stats = snapshot_session(*live);
  stop_live_audio(*live);
  generator->reset();

  const auto played = (*host)->captured("Tone");
  const auto heard = (*host)->captured("Out");
  if (played.empty() || heard.empty()) {
    std::fprintf(stderr, "nothing captured\n");
    return false;
  }
  const auto in = find_onsets(played.front().samples, played.front().channels, played.front().first_sample_time);
  const auto out = find_onsets(heard.front().samples, heard.front().channels, heard.front().first_sample_time);

  // Each output onset belongs to the latest burst before it (gaps exceed any latency here);
  // a burst's first output onset counts.
  std::vector<double> delays;
  std::optional<double> first_burst;
  std::size_t last_matched = in.size();
  for (const std::int64_t t : out) {
    const auto it = std::ranges::upper_bound(in, t);
    if (it == in.begin()) continue;
    const auto k = static_cast<std::size_t>(it - in.begin()) - 1;
    if (k == last_matched) continue;
    last_matched = k;
    const double ms = frames_ms(static_cast<double>(t - in[k]));
    // Until the first voiced chunk the controller has no RTF, so the output target of the
    // silence before the first burst used 0.6 x chunk.
    if (k == 0) {
      first_burst = ms;
    } else {
      delays.push_back(ms);
    }
  }

  const double chunk = static_cast<double>(stats.current_ms);
  const double rtf = stats.rtf.value_or(kDefaultRtf);
  const double margin = stats.defaults.output_margin_ms;
  const double target = margin + rtf * chunk;
  const double input_block = frames_ms(kInputBlockFrames) / 2.0;
  const double output_buffer = kLiveBufferMs * 1.5;
  const double lookahead =
      frames_ms(static_cast<double>(SincResampler(kRate, 16'000).half_width())) +
      (lavasr ? 0.0 : static_cast<double>(SincResampler(16'000, kRate).half_width()) / 16.0);
  const double future = static_cast<double>(stats.defaults.future_ms);
  const double smooth = static_cast<double>(stats.defaults.smooth_ms);
  const double theory = chunk + future + smooth + target + input_block + output_buffer + lookahead;
  const double shift = model_onset_shift_ms(taps, lavasr);
  const double median = percentile(delays, 0.5);
  const double p90 = percentile(delays, 0.9);
  const double status = stats.measured_latency_ms.value_or(0.0);
  const double audio_seconds = static_cast<double>(stats.chunks - before.chunks) * chunk / 1000.0;

  std::printf("\n%s: chunk %.0f ms, future %.0f, smooth %.0f, output buffer %llu ms (start threshold), %s\n",
              std::string(mode).c_str(), chunk, future, smooth,
              static_cast<unsigned long long>(settings.output_buffer_ms), lavasr ? "LavaSR" : "plain 16 -> 48 kHz");
  std::printf("  bursts: %zu played, %zu measured (the first, %s, excluded: its output target still used RTF 0.6)\n",
              in.size(), delays.size(), first_burst ? (std::to_string(std::lround(*first_burst)) + " ms").c_str() : "lost");
  std::printf("  measured onset delay:      median %.1f ms, p90 %.1f ms (min %.1f, max %.1f)\n", median, p90,
              percentile(delays, 0.0), percentile(delays, 1.0));
  std::printf("  model onset shift:         %.2f ms (speaker FIR centre tap 6.00 ms%s; where the filtered onset "
              "reaches the detection threshold)\n",
              shift, lavasr ? " + LavaSR interpolator 0.50 ms" : "");
  std::printf("  measured minus model:      median %.1f ms\n", median - shift);
  std::printf("  status measuredLatencyMs:  %.1f ms (queue %.1f, device %.1f)\n", status,
              stats.measured_queue_ms.value_or(0.0), stats.measured_device_ms.value_or(0.0));
  std::printf("  theory: chunk %.0f + future %.0f + smooth %.0f + output target %.1f (%.0f + RTF %.3f x %.0f)\n"
              "          + input block/2 %.2f + output buffer x 1.5 %.1f + resampler look-ahead %.2f = %.1f ms\n",
              chunk, future, smooth, target, margin, rtf, chunk, input_block, output_buffer, lookahead, theory);
  std::printf("  ratio measured / (theory + model shift) %.3f; status / theory %.3f\n",
              median / (theory + shift), status / theory);
  std::printf("  CPU: %.1f ms per second of audio (%.2f s process CPU over %.1f s of audio, %llu chunks)\n",
              audio_seconds > 0 ? cpu_used * 1000.0 / audio_seconds : 0.0, cpu_used, audio_seconds,
              static_cast<unsigned long long>(stats.chunks - before.chunks));
  if (stats.adjustments > 0 || stats.output_underruns > 0 || stats.input_drops > 0)
    std::printf("  note: %llu chunk changes, %llu output under-runs, %llu input drops\n",
                static_cast<unsigned long long>(stats.adjustments),
                static_cast<unsigned long long>(stats.output_underruns),
                static_cast<unsigned long long>(stats.input_drops));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(3, std::atoi(argv[i + 1]));

  // Every mode starts at its smallest chunk; nothing is read from or left in the cache directory.
  ::setenv("QUAVORA_START_LEVELS", "0", 1);
  // A fixed gate threshold: the onset then does not depend on the automatic threshold's history.
  level_store().gate = kGateDb;

  auto fixtures = bench::FixtureModelSet::create("bench-voice");
  if (!fixtures) {
    std::fprintf(stderr, "%s\n", fixtures.error().c_str());
    return 1;
  }
  const std::shared_ptr<ModelSet> models = (*fixtures)->models;
  const std::vector<float> taps = models->models.conditioning->first;

  std::printf("voice pipeline, fixture models, 48 kHz devices (input 256 frames, output 480), %d s per mode\n",
              seconds);
  std::printf("%.0f Hz bursts of %lld ms at %.2f; voice gate fixed at %.0f dBFS (it opens 30 ms ahead of the onset)\n",
              kToneHz, static_cast<long long>(kOnFrames * 1000 / kRate), static_cast<double>(kAmplitude),
              static_cast<double>(kGateDb));
  bool ok = true;
  for (std::string_view mode : {"low-latency", "adaptive", "high-quality"}) ok = run_mode(models, mode, seconds, taps) && ok;
  return ok ? 0 : 1;
}
