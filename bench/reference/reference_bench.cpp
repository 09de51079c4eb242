// Cost of preparing a target-voice reference (cleaning, high-pass, frame levels, span choice,
// trim, loudness, looping) and of the span scoring alone, on 6 s, 60 s and 10 min of
// synthesised speech over low noise. The work on the whole clip grows linearly with its length
// (the span scoring's O(N) fit); the six-second selection adds a fixed cost per upload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "quavora/tools/fixture_models.hpp"
#include "reference/condition_reference.hpp"

namespace quavora::engine {
namespace {

// Speech with room noise about 60 dB below it, built once per length.
const std::vector<float>& clip(std::int64_t seconds) {
  static std::map<std::int64_t, std::vector<float>> clips;
  auto& out = clips[seconds];
  if (out.empty()) {
    out = tools::synthesize_voice({.seconds = static_cast<double>(seconds), .seed = 3});
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.002f, 0.002f);
    for (float& s : out) s += noise(rng);
  }
  return out;
}

void BM_PrepareReference(benchmark::State& state) {
  const auto& samples = clip(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<float> decoded = samples;  // an upload's decoded samples are moved in, not copied
    state.ResumeTiming();
    auto prepared = prepare_reference(std::move(decoded));
    benchmark::DoNotOptimize(prepared);
  }
  state.SetComplexityN(static_cast<std::int64_t>(samples.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
  state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrepareReference)->Arg(6)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ScoreSpanCandidates(benchmark::State& state) {
  const auto filtered = high_pass_40hz(clip(state.range(0)));
  const auto levels = analyze_reference_span(filtered);
  std::size_t candidates = 0;
  for (auto _ : state) {
    const auto scored = score_span_candidates(filtered, levels, -52.0);
    candidates = scored.size();
    benchmark::DoNotOptimize(scored.data());
  }
  state.SetComplexityN(static_cast<std::int64_t>(filtered.size()));
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_ScoreSpanCandidates)->Arg(6)->Arg(60)->Arg(600)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

}  // namespace
}  // namespace quavora::engine

BENCHMARK_MAIN();
