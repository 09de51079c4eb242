// Cost of one output callback per frame, with the queue always holding enough audio.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/output_stage.hpp"

namespace quavora::engine {
namespace {

void BM_OutputCallback(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto channels = static_cast<std::uint16_t>(state.range(1));
  auto shared = std::make_shared<OutputShared>(144000, 65536);
  auto stats = std::make_shared<OutputStats>();
  OutputCallback callback(shared, stats, 0, channels, 96, OutputRole::output);
  std::vector<float> block(frames, 0.25f);
  std::vector<float> buffer(frames * channels);
  const audio::OutputTimestamps stamps{.callback = audio::StreamInstant{0}, .playback = audio::StreamInstant{1000}};
  for (auto _ : state) {
    shared->queue.push(block);
    callback(buffer, stamps);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OutputCallback)->Args({64, 2})->Args({480, 2})->Args({64, 1});

}  // namespace
}  // namespace quavora::engine

BENCHMARK_MAIN();
