// render_mix with 12 looping voices into a 512-frame stereo buffer at 44.1 kHz, next to the floor:
// 12 bare Catmull-Rom reads per frame summed into the same buffer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "quavora/soundboard/mixer.hpp"

namespace {

using namespace quavora::soundboard;

constexpr std::size_t kFrames = 512;
constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kVoices = 12;

std::shared_ptr<quavora::sounds::PreparedSound> noise_sound(std::size_t samples, std::uint32_t seed) {
  auto sound = std::make_shared<quavora::sounds::PreparedSound>();
  sound->samples.resize(samples);
  for (float& v : sound->samples) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.05f * (static_cast<float>(seed >> 8) * 0x1p-23f - 1.0f);
  }
  return sound;
}

void bm_render_mix(benchmark::State& state) {
  SoundMixer mixer;
  auto output = mixer.register_output(OutputRole::output, kRate);
  for (std::size_t i = 0; i < kVoices; ++i) {
    mixer.play(PlayRequest{.sound_id = "s" + std::to_string(i),
                           .sound = noise_sound(48000 + i * 997, std::uint32_t(i + 1)),
                           .retrigger = RetriggerMode::overlap,
                           .mic_mode = i == 0 ? MicMode::duck : MicMode::mix,
                           .loop = true});
  }
  std::vector<float> buffer(kFrames * 2, 0.1f);
  for (auto _ : state) {
    render_mix(*output, buffer, 2);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}

void bm_floor(benchmark::State& state) {
  std::vector<std::shared_ptr<quavora::sounds::PreparedSound>> sounds;
  for (std::size_t i = 0; i < kVoices; ++i) sounds.push_back(noise_sound(48000 + i * 997, std::uint32_t(i + 1)));
  std::vector<double> positions(kVoices, 1.0);
  const double step = 48000.0 / kRate;
  std::vector<float> buffer(kFrames * 2, 0.1f);
  for (auto _ : state) {
    for (std::size_t f = 0; f < kFrames; ++f) {
      float sum = 0.0f;
      for (std::size_t v = 0; v < kVoices; ++v) {
        const auto& s = sounds[v]->samples;
        const auto i = static_cast<std::size_t>(positions[v]);
        const float t = static_cast<float>(positions[v] - double(i));
        const float p0 = s[i - 1], p1 = s[i], p2 = s[i + 1], p3 = s[i + 2];
        sum += p1 + t * (0.5f * (p2 - p0) +
                         t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
        positions[v] += step;
        if (positions[v] >= double(s.size() - 3)) positions[v] = 1.0;
      }
      buffer[2 * f] += sum;
      buffer[2 * f + 1] += sum;
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}

}  // namespace

BENCHMARK(bm_render_mix);
BENCHMARK(bm_floor);
BENCHMARK_MAIN();
