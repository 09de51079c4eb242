// Input-to-output latency of the effects-only path on a private PulseAudio daemon, against the
// server's own module-loopback between the same devices with the same latency, in one run.
//
// A generator plays tone bursts into the null sink "feed"; "Bench Mic" records its monitor and is
// the microphone; the path plays into the null sink "out", whose monitor "Probe Out" records.
// Two probe streams record "Bench Mic" and "Probe Out" with capture instants on the monotonic
// clock; each burst's onset is found in both and the difference is the path's latency, the
// output device included. Both probes read a remapped null-sink monitor, so their reporting
// biases cancel.
//
// Usage: quavora-bench-pulse-latency [--seconds N] [--settle S] [--loopback-ms M]
// Each path runs S seconds (default 10) before its N seconds of bursts, so that module-loopback's
// rate adjustment (once a second here) can reach its latency.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects_owner.hpp"
#include "audio/levels.hpp"
#include "burst_probe.hpp"
#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/pulse_server.hpp"

using namespace quavora;
using namespace quavora::engine;
using namespace quavora::bench;

namespace {

// A recording with the capture instant of every block; preallocated, so the callback never allocates.
class Probe {
 public:
  explicit Probe(std::size_t frames) {
    samples_.resize(frames);
    blocks_.resize(frames / 16);
  }

  void operator()(std::span<const float> buffer, const audio::InputTimestamps& stamps) {
    std::lock_guard lock(mutex_);
    if (!stamps.capture || block_count_ == blocks_.size()) return;
    const std::size_t frames = std::min(buffer.size(), samples_.size() - count_);
    blocks_[block_count_++] = {count_, stamps.capture->ns};
    std::copy_n(buffer.begin(), frames, samples_.begin() + static_cast<std::ptrdiff_t>(count_));
    count_ += frames;
  }

  // Onset instants in nanoseconds.
  std::vector<std::int64_t> onsets() {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> out;
    for (const std::int64_t at : find_onsets(std::span(samples_).first(count_), 1, 0)) {
      // The block holding the onset, and the onset's place in it.
      std::size_t b = 0;
      while (b + 1 < block_count_ && blocks_[b + 1].first <= static_cast<std::size_t>(at)) ++b;
      out.push_back(blocks_[b].second + (at - static_cast<std::int64_t>(blocks_[b].first)) * 1'000'000'000 / kRate);
    }
    return out;
  }

 private:
  std::mutex mutex_;  // the recording thread and the reader; never contended while recording
  std::vector<float> samples_;
  std::vector<std::pair<std::size_t, std::int64_t>> blocks_;  // first sample, capture ns
  std::size_t count_ = 0;
  std::size_t block_count_ = 0;
};

struct Run {
  std::vector<double> delays_ms;
  double median() const {
    if (delays_ms.empty()) return 0.0;
    std::vector<double> sorted = delays_ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

std::expected<std::unique_ptr<audio::Stream>, std::string> start_probe(audio::AudioHost& host, std::string_view uid,
                                                                       Probe& probe) {
  auto device = host.device_for_uid(uid);
  if (!device) return std::unexpected(device.error());
  auto stream = host.build_input_stream(*device, {1, kRate, audio::BufferSize::fixed(64), audio::SampleFormat::f32},
                                        std::ref(probe), [](const audio::StreamError&) {});
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  return std::move(*stream);
}

// Plays bursts for `seconds` while `path` carries them, and pairs every output onset with the
// input onset before it.
std::expected<Run, std::string> measure(audio::AudioHost& host, int seconds) {
  const std::size_t frames = static_cast<std::size_t>(seconds + 2) * kRate;
  Probe in(frames), out(frames);
  auto in_stream = start_probe(host, "bench_mic", in);
  if (!in_stream) return std::unexpected(in_stream.error());
  auto out_stream = start_probe(host, "probe_out", out);
  if (!out_stream) return std::unexpected(out_stream.error());
  auto schedule = std::make_shared<std::vector<std::int64_t>>();
  for (std::int64_t t = kRate / 2; t < static_cast<std::int64_t>(seconds) * kRate; t += 600 * kRate / 1000)
    schedule->push_back(t);
  auto generator = start_burst_generator(host, "feed", schedule);
  if (!generator) return std::unexpected(generator.error());
  std::this_thread::sleep_for(std::chrono::seconds(seconds) + std::chrono::milliseconds(500));
  generator->reset();
  in_stream->reset();
  out_stream->reset();

  const auto heard = out.onsets();
  const auto played = in.onsets();
  Run run;
  for (const std::int64_t t : heard) {
    const auto it = std::ranges::upper_bound(played, t);
    if (it != played.begin()) run.delays_ms.push_back(static_cast<double>(t - *(it - 1)) / 1e6);
  }
  if (run.delays_ms.size() > 1) run.delays_ms.erase(run.delays_ms.begin());  // the first burst meets an unprimed path
  return run;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "quavora-bench-pulse-latency: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int settle = 10;
  // The effects path's own budget: a 64-frame input block, the 6 ms start threshold, a 64-frame output block.
  int loopback_ms = 9;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--settle") == 0) settle = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--loopback-ms") == 0) loopback_ms = std::atoi(argv[i + 1]);
  }

  using testsupport::PulseServer;
  auto server = PulseServer::start({PulseServer::null_sink("feed", "Bench Feed", kRate, 1),
                                    PulseServer::remap_source("bench_mic", "Bench Mic", "feed.monitor"),
                                    PulseServer::null_sink("out", "Bench Out"),
                                    PulseServer::remap_source("probe_out", "Probe Out", "out.monitor")});
  if (!server) return fail(server.error());
  (*server)->export_client_env();
  auto host = audio::open_pulse_host();
  if (!host) return fail(host.error());

  level_store().gate = -60.0f;  // bursts far above it: the gate opens at once
  auto live = start_effects_owner(**host, {.input_device = "Bench Mic", .output_device = "Bench Out"});
  if (!live) return fail(live.error());
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const auto engine = measure(**host, seconds);
  const auto stats = snapshot_session(*live);
  stop_live_audio(*live);
  if (!engine) return fail(engine.error());

  const auto loopback = (*server)->pactl({"load-module", "module-loopback", "source=bench_mic", "sink=out",
                                          "latency_msec=" + std::to_string(loopback_ms), "adjust_time=1",
                                          "source_dont_move=true", "sink_dont_move=true"});
  if (!loopback) return fail("module-loopback did not load: " + loopback.error());
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const auto reference = measure(**host, seconds);
  if (!reference) return fail(reference.error());

  std::printf("effects-only path against module-loopback (latency_msec=%d adjust_time=1) on a private PulseAudio "
              "daemon, 48 kHz, %d s of bursts each after %d s\n",
              loopback_ms, seconds, settle);
  std::printf("engine:   median onset delay %.2f ms over %zu bursts\n", engine->median(), engine->delays_ms.size());
  std::printf("loopback: median onset delay %.2f ms over %zu bursts\n", reference->median(),
              reference->delays_ms.size());
  std::printf("ratio engine/loopback: %.2f\n", reference->median() > 0 ? engine->median() / reference->median() : 0.0);
  std::printf("engine's own report: measuredLatencyMs %.2f (measuredQueueMs %.2f, measuredDeviceMs %.2f); "
              "output under-runs %llu, input drops %llu\n",
              stats.measured_latency_ms.value_or(0.0), stats.measured_queue_ms.value_or(0.0),
              stats.measured_device_ms.value_or(0.0), static_cast<unsigned long long>(stats.output_underruns),
              static_cast<unsigned long long>(stats.input_drops));
  return 0;
}
