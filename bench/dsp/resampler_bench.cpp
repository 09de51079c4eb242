// Cost of the engine's sinc resampler on its hot paths (device rate to 16 kHz, 16 kHz
// to 48 kHz, 44.1 kHz to 48 kHz) at one audio block per call, and of tail alignment.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/crossfade.hpp"
#include "dsp/sinc_resampler.hpp"

namespace {

using quavora::engine::SincResampler;

std::vector<float> tone(std::size_t n, double rate) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(
        0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
  }
  return x;
}

// Args: input rate, output rate, block size (input samples).
void BM_ResamplePushInto(benchmark::State& state) {
  const auto in_rate = static_cast<std::uint64_t>(state.range(0));
  const auto out_rate = static_cast<std::uint64_t>(state.range(1));
  const auto block = tone(static_cast<std::size_t>(state.range(2)), static_cast<double>(in_rate));
  SincResampler resampler(in_rate, out_rate);
  std::vector<float> out;
  out.reserve(block.size() * 4 + 16);
  for (auto _ : state) {
    out.clear();
    resampler.push_into(block, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
  state.counters["half_width"] = static_cast<double>(resampler.half_width());
}
BENCHMARK(BM_ResamplePushInto)
    ->Args({48000, 16000, 480})
    ->Args({44100, 16000, 441})
    ->Args({16000, 48000, 160})
    ->Args({44100, 48000, 441})
    ->Args({48000, 48000, 480});

void BM_NewResampler(benchmark::State& state) {
  for (auto _ : state) {
    SincResampler resampler(static_cast<std::uint64_t>(state.range(0)), 16000);
    benchmark::DoNotOptimize(resampler.half_width());
  }
}
BENCHMARK(BM_NewResampler)->Arg(48000)->Arg(192000);

// Args: sample rate, overlap samples, largest shift in ms.
void BM_AlignCrossfadeTail(benchmark::State& state) {
  const auto rate = static_cast<std::uint64_t>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(1));
  const auto max_ms = static_cast<float>(state.range(2));
  const auto signal = tone(n + 10, static_cast<double>(rate));
  const std::vector<float> previous(signal.begin() + 10, signal.end());
  const std::vector<float> next(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(n));
  for (auto _ : state) {
    auto aligned = quavora::engine::align_crossfade_tail(previous, next, rate, max_ms);
    benchmark::DoNotOptimize(aligned.tail.data());
  }
}
BENCHMARK(BM_AlignCrossfadeTail)->Args({16000, 1280, 3})->Args({48000, 960, 1});

}  // namespace

BENCHMARK_MAIN();
