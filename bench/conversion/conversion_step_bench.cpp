// Real-time factor of one conversion step on this CPU with the fixture models: the stream
// graph step (with the acoustic encoder when the cache rebuilds) and the LavaSR stage, per
// quality mode at its smallest chunk and at 240 ms.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/quality_mode.hpp"
#include "conversion/convert_chunk.hpp"
#include "conversion/lavasr_stage.hpp"
#include "fixture_model_set.hpp"
#include "quavora/tools/fixture_models.hpp"

using namespace quavora;
using namespace quavora::engine;

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[v.size() / 2];
}

struct Figures {
  double hit_ms = 0, rebuild_ms = 0, lavasr_ms = 0;
  std::size_t hits = 0, rebuilds = 0;
};

Figures measure(ModelSet& models, std::string_view mode, std::uint64_t chunk_ms, const std::vector<float>& input) {
  const QualityModeSettings q = quality_mode_settings(mode);
  auto converter = validate_stream_settings(
      {.current_ms = chunk_ms, .future_ms = q.future_ms, .smooth_ms = q.smooth_ms, .context_ms = 2'400});
  if (!converter) {
    std::fprintf(stderr, "%s\n", converter.error().c_str());
    std::exit(1);
  }
  std::optional<LavaSrStage> stage;
  if (q.upsampler == "lavasr") {
    auto made = check_lavasr_window(chunk_ms, q.future_ms, q.smooth_ms, false);
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      std::exit(1);
    }
    stage = std::move(*made);
  }
  std::vector<double> hit, rebuild, lavasr;
  const std::size_t block = converter->current_samples;
  for (std::size_t at = 0; at + block <= input.size(); at += block) {
    ChunkResult r = convert_chunk(*converter, std::span(input).subspan(at, block), models);
    if (r.status == ChunkStatus::failed) {
      std::fprintf(stderr, "%s\n", r.error.c_str());
      std::exit(1);
    }
    for (std::size_t i = 0; i < r.steps.size() && r.stats; ++i) {
      if (i + 1 == r.steps.size()) (r.stats->acoustic_cache == "hit" ? hit : rebuild).push_back(r.stats->latency_ms);
      if (stage) {
        auto up = run_live_lavasr(*stage, r.steps[i].audio, r.steps[i].lookahead, r.steps[i].gate_gains, models);
        if (!up) {
          std::fprintf(stderr, "%s\n", up.error().c_str());
          std::exit(1);
        }
        lavasr.push_back(up->ms);
      }
    }
  }
  return {median(hit), median(rebuild), median(lavasr), hit.size(), rebuild.size()};
}

}  // namespace

int main() {
  auto fixtures = bench::FixtureModelSet::create("bench-voice");
  if (!fixtures) {
    std::fprintf(stderr, "%s\n", fixtures.error().c_str());
    return 1;
  }
  ModelSet& models = *(*fixtures)->models;
  const std::vector<float> input = tools::synthesize_voice({.seconds = 30.0, .f0_hz = 120, .seed = 5});

  std::printf("%-13s %6s %9s %11s %10s %10s %7s\n", "mode", "chunk", "hit ms", "rebuild ms", "LavaSR ms", "step ms",
              "RTF");
  for (std::string_view mode : {"low-latency", "adaptive", "high-quality"}) {
    const std::uint64_t smallest = quality_mode_settings(mode).ladder.front();
    for (std::uint64_t chunk : std::vector<std::uint64_t>{smallest, 240}) {
      const Figures f = measure(models, mode, chunk, input);
      // A typical step: a cache hit when steps hit at all, else a rebuild.
      const double graph = f.hits > f.rebuilds ? f.hit_ms : f.rebuild_ms;
      const double step = graph + f.lavasr_ms;
      std::printf("%-13s %4llu ms %9.2f %11.2f %10.2f %10.2f %7.3f\n", std::string(mode).c_str(),
                  static_cast<unsigned long long>(chunk), f.hit_ms, f.rebuild_ms, f.lavasr_ms, step,
                  step / static_cast<double>(chunk));
      if (smallest == 240) break;
    }
  }
  return 0;
}
