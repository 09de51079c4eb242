// Cost of each effect block per 48 kHz sample, next to a bare biquad cascade of the same order
// (the floor: one second-order section for blocks that are not filters). Each iteration runs one
// 512-sample slice, the host's slice size, of a noise signal with a syllable-like envelope.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "quavora/fx/effects.hpp"

namespace {

constexpr std::size_t kSlice = 512;

const std::vector<float>& voice_like_signal() {
  static const std::vector<float> signal = [] {
    std::vector<float> out(48000);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < out.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const float noise = static_cast<float>(state) * 0x1p-31f - 1.0f;
      const double envelope = 1.2 * std::abs(std::sin(2.0 * std::numbers::pi * 2.5 * static_cast<double>(i) / 48000.0));
      out[i] = static_cast<float>(envelope) * noise;
    }
    return out;
  }();
  return signal;
}

// Runs `process` over successive slices of the signal, copied into a work buffer first.
template <class Process>
void run_slices(benchmark::State& state, Process&& process) {
  const std::vector<float>& signal = voice_like_signal();
  std::array<float, kSlice> work{};
  std::size_t offset = 0;
  for (auto _ : state) {
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(offset), kSlice, work.begin());
    process(std::span<float>(work));
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
    offset = (offset + kSlice) % (signal.size() - kSlice);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSlice));
}

struct Section {
  float b0, b1, b2, a1, a2;
  float s1 = 0.0f;
  float s2 = 0.0f;
};

// The floor: `n` lowpass sections at 1 kHz in transposed direct form II, no virtual call.
void bm_floor(benchmark::State& state, std::size_t n) {
  const double w = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
  const double alpha = std::sin(w) / (2.0 * 0.7071);
  const double a0 = 1.0 + alpha;
  const auto c = [a0](double v) { return static_cast<float>(v / a0); };
  std::vector<Section> sections(n, Section{.b0 = c((1.0 - std::cos(w)) / 2.0),
                                           .b1 = c(1.0 - std::cos(w)),
                                           .b2 = c((1.0 - std::cos(w)) / 2.0),
                                           .a1 = c(-2.0 * std::cos(w)),
                                           .a2 = c(1.0 - alpha)});
  run_slices(state, [&](std::span<float> samples) {
    for (float& x : samples) {
      float v = x;
      for (Section& s : sections) {
        const float y = s.b0 * v + s.s1;
        s.s1 = s.s2 + s.b1 * v - s.a1 * y;
        s.s2 = s.b2 * v - s.a2 * y;
        v = y;
      }
      x = v;
    }
  });
}

void bm_block(benchmark::State& state, const nlohmann::json& block) {
  auto built = quavora::fx::build_block(block);
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  run_slices(state, [&](std::span<float> samples) { (*built)->process(samples); });
}

// What every preset appends: the output gain and the output limiter.
void bm_output_pair(benchmark::State& state) {
  auto preset =
      quavora::fx::parse_preset("bench", nlohmann::json{{"chain", nlohmann::json::array()}, {"output_gain_db", 3}});
  run_slices(state, [&](std::span<float> samples) {
    for (auto& block : preset->blocks) block->process(samples);
  });
}

struct Case {
  const char* name;
  const char* block;     // JSON; empty for the output pair
  std::size_t sections;  // of the floor
};

constexpr Case kCases[] = {
    {"lpf", R"({"type": "lpf", "hz": 1000})", 1},
    {"lpf/order:4", R"({"type": "lpf", "hz": 1000, "order": 4})", 2},
    {"lpf/order:8", R"({"type": "lpf", "hz": 1000, "order": 8})", 4},
    {"hpf", R"({"type": "hpf", "hz": 120})", 1},
    {"bpf", R"({"type": "bpf", "hz": 1500, "q": 2})", 1},
    {"peak", R"({"type": "peak", "hz": 3000, "q": 1.5, "db": 6})", 1},
    {"low_shelf", R"({"type": "low_shelf", "hz": 200, "db": -4})", 1},
    {"high_shelf", R"({"type": "high_shelf", "hz": 6000, "db": 5})", 1},
    {"gain", R"({"type": "gain", "db": -3})", 1},
    {"gate", R"({"type": "gate", "threshold_db": -30})", 1},
    {"comp", R"({"type": "comp", "threshold_db": -20, "ratio": 4})", 1},
    {"limiter", R"({"type": "limiter", "ceiling_db": -3})", 1},
    {"drive", R"({"type": "drive", "db": 12, "mix": 0.7})", 1},
    {"clip", R"({"type": "clip", "db": 6})", 1},
    {"crush", R"({"type": "crush", "rate_hz": 6000, "bits": 6, "mix": 0.8})", 1},
    {"output_gain+limiter", "", 1},
    {"ring_mod", R"({"type": "ring_mod", "hz": 60})", 1},
    {"tremolo", R"({"type": "tremolo", "hz": 5, "depth": 0.6})", 1},
    {"growl", R"({"type": "growl", "hz": 40})", 1},
    {"comb", R"({"type": "comb", "ms": 7, "feedback": 0.6})", 1},
    {"echo", R"({"type": "echo", "ms": 300, "feedback": 0.4})", 1},
    {"delay", R"({"type": "delay", "ms": 20})", 1},
    {"reverb", R"({"type": "reverb", "time_s": 1.5})", 1},
    {"chorus", R"({"type": "chorus"})", 1},
    {"flanger", R"({"type": "flanger"})", 1},
    {"vibrato", R"({"type": "vibrato"})", 1},
    {"wah", R"({"type": "wah"})", 1},
    {"phaser", R"({"type": "phaser"})", 1},
    {"pitch", R"({"type": "pitch", "semitones": 5})", 1},
    {"robotize", R"({"type": "robotize"})", 1},
    {"denoise", R"({"type": "denoise", "floor_db": -20})", 1},
    {"dereverb", R"({"type": "dereverb"})", 1},
    {"noise_bed", R"({"type": "noise_bed", "follow_gate_db": -40, "squelch_db": -30})", 1},
    {"breath", R"({"type": "breath"})", 1},
    {"crackle", R"({"type": "crackle"})", 1},
    {"dropout", R"({"type": "dropout", "rate_hz": 2, "mode": "repeat"})", 1},
    {"parallel", R"({"type": "parallel", "branches": [{"chain": [{"type": "lpf", "hz": 800}]},
                    {"chain": [{"type": "hpf", "hz": 2000}, {"type": "delay", "ms": 5}], "gain_db": -6}]})", 1},
};

// Keeps the per-sample time of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ns = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
      ns_per_sample[run.benchmark_name()] = ns / static_cast<double>(kSlice);
    }
  }

  std::map<std::string, double> ns_per_sample;
};

std::string floor_name(std::size_t sections) { return "floor/biquad_sections:" + std::to_string(sections); }

}  // namespace

int main(int argc, char** argv) {
  for (const std::size_t sections : {1u, 2u, 4u}) {
    benchmark::RegisterBenchmark(floor_name(sections).c_str(), bm_floor, sections);
  }
  for (const Case& c : kCases) {
    const std::string name = std::string("block/") + c.name;
    if (*c.block == '\0') {
      benchmark::RegisterBenchmark(name.c_str(), bm_output_pair);
    } else {
      benchmark::RegisterBenchmark(name.c_str(), bm_block, nlohmann::json::parse(c.block));
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-24s %12s %12s %8s\n", "block", "ns/sample", "floor ns", "ratio");
  for (const Case& c : kCases) {
    const auto block = reporter.ns_per_sample.find(std::string("block/") + c.name);
    const auto floor = reporter.ns_per_sample.find(floor_name(c.sections));
    if (block == reporter.ns_per_sample.end() || floor == reporter.ns_per_sample.end()) continue;
    std::printf("%-24s %12.3f %12.3f %8.2f\n", c.name, block->second, floor->second, block->second / floor->second);
  }
  return 0;
}
