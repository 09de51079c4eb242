// quavora-bench-audio-clock: runs simulated 48 kHz output streams with 128- and 480-frame
// buffers on the real-time clock and reports how evenly their callbacks come.
//
// Usage: quavora-bench-audio-clock [--seconds N] [--json]
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quavora/common/json_out.hpp"
#include "quavora/platform/audio_sim.hpp"

namespace {

using namespace quavora::audio;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBufferSizes[] = {128, 480};

// Filled by one stream's callback; sized up front so the callback never allocates.
struct Trace {
  std::uint32_t frames = 0;
  std::vector<std::int64_t> callback_ns;
  std::vector<std::int64_t> due_ns;
  std::size_t count = 0;
  std::size_t overflow = 0;
};

struct Stats {
  double mean = 0, p50 = 0, p99 = 0, max = 0;
};

Stats stats_of(std::vector<double> values) {
  Stats s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  s.mean = sum / static_cast<double>(values.size());
  s.p50 = values[values.size() / 2];
  s.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  s.max = values.back();
  return s;
}

quavora::json_out::Json stats_json(const Stats& s) {
  return {{"mean_us", s.mean}, {"p50_us", s.p50}, {"p99_us", s.p99}, {"max_us", s.max}};
}

std::optional<double> parse_seconds(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 86400) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--seconds" && i + 1 < argc) {
      auto value = parse_seconds(argv[++i]);
      if (!value) {
        std::fprintf(stderr, "quavora-bench-audio-clock: invalid --seconds %s\n", argv[i]);
        return 2;
      }
      seconds = *value;
    } else {
      std::fprintf(stderr, "usage: quavora-bench-audio-clock [--seconds N] [--json]\n");
      return 2;
    }
  }

  auto host = open_simulated_host(
      R"({"devices": [{"name": "Bench Out", "output": {"channels": 2, "rates": [48000],
                                                      "buffer": {"min": 32, "max": 4096}}}]})",
      ClockKind::realtime);
  if (!host) {
    std::fprintf(stderr, "quavora-bench-audio-clock: %s\n", host.error().c_str());
    return 1;
  }
  const DeviceId device = (*host)->devices()->front();

  std::vector<std::unique_ptr<Trace>> traces;
  std::vector<std::unique_ptr<Stream>> streams;
  for (std::uint32_t frames : kBufferSizes) {
    auto trace = std::make_unique<Trace>();
    trace->frames = frames;
    const auto capacity = static_cast<std::size_t>(seconds * kRate / frames) + 1024;
    trace->callback_ns.resize(capacity);
    trace->due_ns.resize(capacity);
    const std::int64_t buffer_ns = static_cast<std::int64_t>(frames) * 1'000'000'000 / kRate;
    Trace* t = trace.get();
    auto stream = (*host)->build_output_stream(
        device, {2, kRate, BufferSize::fixed(frames)},
        [t, buffer_ns](std::span<float>, const OutputTimestamps& stamps) {
          if (t->count == t->callback_ns.size()) {
            ++t->overflow;
            return;
          }
          t->callback_ns[t->count] = stamps.callback->ns;
          t->due_ns[t->count] = stamps.playback->ns - buffer_ns;  // asked for one buffer ahead
          ++t->count;
        },
        {});
    if (!stream) {
      std::fprintf(stderr, "quavora-bench-audio-clock: %s\n", stream.error().c_str());
      return 1;
    }
    traces.push_back(std::move(trace));
    streams.push_back(std::move(*stream));
  }
  for (auto& stream : streams) {
    if (auto played = stream->play(); !played) {
      std::fprintf(stderr, "quavora-bench-audio-clock: %s\n", played.error().c_str());
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  streams.clear();  // joins the stream threads

  quavora::json_out::Json report = {{"seconds", seconds}, {"sample_rate", kRate}};
  quavora::json_out::Json rows = quavora::json_out::Json::array();
  if (!json) {
    std::printf("simulated real-time clock, %g s at %u Hz (times in microseconds)\n", seconds, kRate);
    std::printf("%7s %9s %9s | %-36s | %-36s | %s\n", "frames", "callbacks", "period", "period deviation mean/p50/p99/max",
                "lateness mean/p50/p99/max", "drift over the run");
  }
  for (const auto& t : traces) {
    const double period_us = t->frames * 1e6 / kRate;
    std::vector<double> deviation, lateness;
    for (std::size_t k = 0; k < t->count; ++k) {
      lateness.push_back(static_cast<double>(t->callback_ns[k] - t->due_ns[k]) / 1e3);
      if (k > 0) {
        const double interval = static_cast<double>(t->callback_ns[k] - t->callback_ns[k - 1]) / 1e3;
        deviation.push_back(std::abs(interval - period_us));
      }
    }
    const Stats dev = stats_of(deviation);
    const Stats late = stats_of(lateness);
    // Drift: the least-squares period of the callback times against the nominal one, and what
    // that difference adds up to over the run. Absolute deadlines should keep it near zero.
    double mean_interval = 0, drift_ppm = 0, drift_us = 0;
    if (t->count > 1) {
      const double n = static_cast<double>(t->count);
      const double mean_k = (n - 1) / 2;
      double mean_t = 0;
      for (std::size_t k = 0; k < t->count; ++k) {
        mean_t += static_cast<double>(t->callback_ns[k] - t->callback_ns[0]);
      }
      mean_t /= n;
      double cov = 0, var = 0;
      for (std::size_t k = 0; k < t->count; ++k) {
        const double dk = static_cast<double>(k) - mean_k;
        cov += dk * (static_cast<double>(t->callback_ns[k] - t->callback_ns[0]) - mean_t);
        var += dk * dk;
      }
      mean_interval = cov / var / 1e3;
      drift_ppm = (mean_interval - period_us) / period_us * 1e6;
      drift_us = drift_ppm * 1e-6 * seconds * 1e6;
    }
    rows.push_back({{"frames", t->frames},
                    {"callbacks", t->count},
                    {"period_us", period_us},
                    {"mean_interval_us", mean_interval},
                    {"period_deviation", stats_json(dev)},
                    {"lateness", stats_json(late)},
                    {"drift_us", drift_us},
                    {"drift_ppm", drift_ppm},
                    {"lost_records", t->overflow}});
    if (!json) {
      std::printf("%7u %9zu %9.3f | %8.2f %8.2f %8.2f %8.2f | %8.2f %8.2f %8.2f %8.2f | %.2f us (%.3f ppm)\n",
                  t->frames, t->count, mean_interval, dev.mean, dev.p50, dev.p99, dev.max, late.mean, late.p50,
                  late.p99, late.max, drift_us, drift_ppm);
    }
  }
  report["streams"] = rows;
  if (json) std::printf("%s\n", quavora::json_out::dump(report).c_str());
  return 0;
}
