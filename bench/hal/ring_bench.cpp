// One IO cycle pair through the virtual microphone's driver interface (WriteMix on "Voice
// Changer Output", then ReadInput on "Quavora Mic" at the same sample times), against the floor:
// two plain copies of the same size into and out of a ring of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "quavora/driver/virtual_mic.hpp"

namespace {

using namespace quavora;
using namespace quavora::hal;

constexpr std::uint32_t kFrames = 512;
constexpr std::uint32_t kRingFrames = 65536;

HostInterface quiet_host() {
  return {
      [](const HostInterface*, AudioObjectID, std::uint32_t, const AudioObjectPropertyAddress*)
          -> OSStatus { return 0; },
      [](const HostInterface*, ValueRef, ValueRef* out) -> OSStatus {
        *out = nullptr;
        return 0;
      },
      [](const HostInterface*, ValueRef, ValueRef) -> OSStatus { return 0; },
      [](const HostInterface*, AudioObjectID, std::uint64_t, void*) -> OSStatus { return 0; },
  };
}

void WriteMixThenReadInput(benchmark::State& state) {
  FakeHostClock clock;
  ManualDispatchQueue queue;
  FakeResourceLocator resources;
  FakeSystemLog log;
  driver::VirtualMic mic({clock, queue, resources, log});
  const HostInterface host = quiet_host();
  DriverRef ref = driver::driver_ref();
  const DriverInterface& calls = **ref;
  calls.Initialize(ref, &host);
  calls.StartIO(ref, 3, 1);
  calls.StartIO(ref, 12, 2);

  std::vector<float> out(kFrames * 2, 0.25f);
  std::vector<float> in(kFrames * 2);
  AudioServerPlugInIOCycleInfo write{}, read{};
  double t = 0;
  for (auto _ : state) {
    write.mOutputTime.mSampleTime = t;
    write.mCurrentTime.mSampleTime = t - kFrames;
    read.mInputTime.mSampleTime = t;
    read.mCurrentTime.mSampleTime = t + kFrames;
    calls.DoIOOperation(ref, 3, 7, 1, kAudioServerPlugInIOOperationWriteMix, kFrames, &write,
                        out.data(), nullptr);
    calls.DoIOOperation(ref, 12, 4, 2, kAudioServerPlugInIOOperationReadInput, kFrames, &read,
                        in.data(), nullptr);
    benchmark::DoNotOptimize(in.data());
    benchmark::ClobberMemory();
    t += kFrames;
  }
  calls.StopIO(ref, 12, 2);
  calls.StopIO(ref, 3, 1);
  state.SetBytesProcessed(state.iterations() * 2 * kFrames * 2 * sizeof(float));
}
BENCHMARK(WriteMixThenReadInput);

void TwoPlainCopies(benchmark::State& state) {
  std::vector<float> ring(kRingFrames * 2);
  std::vector<float> out(kFrames * 2, 0.25f);
  std::vector<float> in(kFrames * 2);
  std::size_t position = 0;
  for (auto _ : state) {
    std::memcpy(ring.data() + position * 2, out.data(), out.size() * sizeof(float));
    benchmark::ClobberMemory();
    std::memcpy(in.data(), ring.data() + position * 2, in.size() * sizeof(float));
    benchmark::DoNotOptimize(in.data());
    benchmark::ClobberMemory();
    position = (position + kFrames) % kRingFrames;
  }
  state.SetBytesProcessed(state.iterations() * 2 * kFrames * 2 * sizeof(float));
}
BENCHMARK(TwoPlainCopies);

}  // namespace

BENCHMARK_MAIN();
