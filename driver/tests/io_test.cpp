// IO cycles on the shared ring and the device clock, driven with a fake clock.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace quavora::driver::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::Eq;

constexpr AudioObjectID kOutputDevice = 3;
constexpr AudioObjectID kMicDevice = 12;
constexpr std::uint32_t kWrite = kAudioServerPlugInIOOperationWriteMix;
constexpr std::uint32_t kRead = kAudioServerPlugInIOOperationReadInput;
constexpr std::uint32_t kRing = 65536;

// Distinct samples per sample time and channel, so a shifted read cannot pass.
std::vector<float> block(double t, std::uint32_t frames) {
  std::vector<float> samples(std::size_t{frames} * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double frame = t + i;
    samples[2 * i] = static_cast<float>(std::fmod(frame, 997.0) / 1000.0 + 0.001);
    samples[2 * i + 1] = -samples[2 * i];
  }
  return samples;
}

std::vector<float> silence(std::uint32_t frames) { return std::vector<float>(std::size_t{frames} * 2); }

class IoTest : public MicTest {
 protected:
  void SetUp() override {
    MicTest::SetUp();
    clock.set(1'000'000);
  }

  OSStatus start(AudioObjectID device) { return driver().StartIO(ref(), device, 1); }
  OSStatus stop(AudioObjectID device) { return driver().StopIO(ref(), device, 1); }

  OSStatus write(double t, const std::vector<float>& samples, double current = -1e9) {
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mOutputTime.mSampleTime = t;
    cycle.mCurrentTime.mSampleTime = current;
    std::vector<float> buffer = samples;
    return driver().DoIOOperation(ref(), kOutputDevice, 7, 1, kWrite,
                                  static_cast<std::uint32_t>(buffer.size() / 2), &cycle,
                                  buffer.data(), nullptr);
  }

  // What a read at input time `t` delivers (the buffer starts out full of garbage).
  std::vector<float> read(double t, std::uint32_t frames, OSStatus expected = 0,
                          AudioObjectID device = kMicDevice) {
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mInputTime.mSampleTime = t;
    std::vector<float> buffer(std::size_t{frames} * 2, 7.0f);
    EXPECT_EQ(driver().DoIOOperation(ref(), device, 4, 1, kRead, frames, &cycle, buffer.data(),
                                     nullptr),
              expected);
    return buffer;
  }

  void start_both() {
    ASSERT_EQ(start(kOutputDevice), 0);
    ASSERT_EQ(start(kMicDevice), 0);
  }

  Float64 zero_sample_time(std::uint64_t* host_time = nullptr) {
    Float64 sample = -1;
    std::uint64_t host = 0, seed = 0;
    EXPECT_EQ(driver().GetZeroTimeStamp(ref(), kMicDevice, 1, &sample, &host, &seed), 0);
    EXPECT_EQ(seed, 1u);
    if (host_time != nullptr) *host_time = host;
    return sample;
  }
};

TEST_F(IoTest, ReadsReturnWhatWasWrittenAtTheSameSampleTimes) {
  start_both();
  EXPECT_THAT(read(0, 512), Each(Eq(0.0f))) << "nothing written yet";

  const double t = 4096;
  const auto written = block(t, 512);
  ASSERT_EQ(write(t, written), 0);
  EXPECT_EQ(read(t, 512), written);
  EXPECT_EQ(read(t + 256, 256), std::vector<float>(written.begin() + 512, written.end()));
  EXPECT_THAT(read(t + 1, 512), Each(Eq(0.0f))) << "the writer has not passed t + 513";
}

TEST_F(IoTest, BlocksAcrossTheRingEndSplitForWritesAndReads) {
  start_both();
  const double t = kRing - 256;  // position 65,280
  const auto written = block(t, 512);
  ASSERT_EQ(write(t, written), 0);
  EXPECT_EQ(read(t, 512), written);
  const std::vector<float> tail(written.begin() + 512, written.end());
  EXPECT_EQ(read(kRing, 256), tail) << "the tail went to the ring's start";
  EXPECT_THAT(read(0, 256), Each(Eq(0.0f))) << "the same ring position, written for another lap";
  // A later lap reads the same positions.
  ASSERT_EQ(write(3.0 * kRing - 256, written), 0);
  EXPECT_EQ(read(3.0 * kRing - 256, 512), written);
}

TEST_F(IoTest, ReadsNeverDeliverAnotherLapsAudio) {
  start_both();
  const double t = 8192;
  ASSERT_EQ(write(t, block(t, 512)), 0);
  EXPECT_THAT(read(t + 512, 512), Each(Eq(0.0f))) << "nothing new: silence";
  EXPECT_EQ(read(t, 512), block(t, 512)) << "the reader changed nothing in the ring";

  // The writer skips the next lap's block at t (a late write is refused) and goes on after it:
  // the ring still holds the previous lap there, which must not be played as new audio.
  const double lap = t + kRing;
  EXPECT_EQ(write(lap, block(lap, 512), lap + 600), kAudioHardwareUnspecifiedError);
  ASSERT_EQ(write(lap + 512, block(lap + 512, 512)), 0);
  EXPECT_THAT(read(lap, 512), Each(Eq(0.0f)));
  auto half = block(lap + 512, 256);
  half.insert(half.begin(), 512, 0.0f);
  EXPECT_EQ(read(lap + 256, 512), half) << "the old lap's half is silence";
  EXPECT_EQ(read(lap + 512, 512), block(lap + 512, 512));
  EXPECT_THAT(read(t + 512, 512), Each(Eq(0.0f))) << "overwritten by the later lap";
}

// The output device's IO thread writes 4,000 blocks (over 30 laps of the ring) while the
// microphone's IO thread reads each one, retrying while it is silent and not yet overtaken.
TEST_F(IoTest, ConcurrentReadsDeliverWrittenBlocksOrSilence) {
  start_both();
  constexpr std::uint32_t kFrames = 512;
  constexpr std::uint64_t kBlocks = 4000;
  constexpr std::uint64_t kBlocksPerLap = kRing / kFrames;
  std::atomic<std::uint64_t> written{0};

  std::thread writer([&] {
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mCurrentTime.mSampleTime = -1e9;
    for (std::uint64_t k = 0; k < kBlocks; ++k) {
      cycle.mOutputTime.mSampleTime = static_cast<double>(k * kFrames);
      std::vector<float> buffer = block(cycle.mOutputTime.mSampleTime, kFrames);
      driver().DoIOOperation(ref(), kOutputDevice, 7, 1, kWrite, kFrames, &cycle, buffer.data(), nullptr);
      written.store(k + 1, std::memory_order_release);
    }
  });

  std::uint64_t delivered = 0, torn = 0;
  std::thread reader([&] {
    AudioServerPlugInIOCycleInfo cycle{};
    std::vector<float> buffer(std::size_t{kFrames} * 2);
    for (std::uint64_t k = 0; k < kBlocks; ++k) {
      const double t = static_cast<double>(k * kFrames);
      const std::vector<float> expected = block(t, kFrames);
      for (;;) {
        cycle.mInputTime.mSampleTime = t;
        driver().DoIOOperation(ref(), kMicDevice, 4, 1, kRead, kFrames, &cycle, buffer.data(), nullptr);
        const bool silent = std::ranges::all_of(buffer, [](float v) { return v == 0.0f; });
        if (!silent) {
          ++(buffer == expected ? delivered : torn);
          break;
        }
        if (written.load(std::memory_order_acquire) >= std::min(k + kBlocksPerLap, kBlocks)) break;
        std::this_thread::yield();
      }
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_GT(delivered, 0u);
  for (std::uint64_t k = kBlocks - kBlocksPerLap; k < kBlocks; ++k) {
    const double t = static_cast<double>(k * kFrames);
    ASSERT_EQ(read(t, kFrames), block(t, kFrames)) << "the last lap stays readable, block " << k;
  }
}

TEST_F(IoTest, MuteSilencesReads) {
  start_both();
  for (AudioObjectID mute_control : {AudioObjectID{6}, AudioObjectID{9}}) {
    SCOPED_TRACE(mute_control);
    const double t = 1024.0 * mute_control;
    ASSERT_EQ(set(mute_control, kAudioBooleanControlPropertyValue, std::uint32_t{1}), 0);
    ASSERT_EQ(write(t, block(t, 512)), 0) << "writes go on while muted";
    EXPECT_THAT(read(t, 512), Each(Eq(0.0f)));
    ASSERT_EQ(set(mute_control, kAudioBooleanControlPropertyValue, std::uint32_t{0}), 0);
    ASSERT_EQ(write(t + 512, block(t + 512, 512)), 0);
    EXPECT_EQ(read(t + 512, 512), block(t + 512, 512));
  }
}

TEST_F(IoTest, ALateWriteIsRefusedAndChangesNothing) {
  start_both();
  const double t = 2048;
  ASSERT_EQ(write(t, block(t, 512)), 0);
  const double late = t + 512;
  EXPECT_EQ(write(late, block(late, 512), late + 513), kAudioHardwareUnspecifiedError);
  EXPECT_EQ(write(late, block(late, 512), late + 512), 0) << "the current time may reach the end";
  EXPECT_EQ(read(late, 512), block(late, 512));
  const double later = t + 1024;
  EXPECT_EQ(write(later, block(later, 512), later + 600), kAudioHardwareUnspecifiedError);
  EXPECT_THAT(read(later, 512), Each(Eq(0.0f))) << "the last written time did not move";
}

TEST_F(IoTest, TheRingLivesWhileEitherDeviceRunsAndRestartsZeroed) {
  EXPECT_EQ(stop(kMicDevice), kAudioHardwareIllegalOperationError);
  start_both();
  ASSERT_EQ(start(kMicDevice), 0);  // a second client
  const double t = 40000;
  ASSERT_EQ(write(t, block(t, 512)), 0);
  ASSERT_EQ(stop(kMicDevice), 0);
  ASSERT_EQ(stop(kMicDevice), 0);
  EXPECT_EQ(stop(kMicDevice), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(read(t, 512, 0, kOutputDevice), block(t, 512)) << "device 3 keeps the ring";

  clock.advance(20'000'000);
  EXPECT_EQ(zero_sample_time(), 16384.0);
  ASSERT_EQ(stop(kOutputDevice), 0);
  ASSERT_EQ(start(kMicDevice), 0);
  EXPECT_EQ(zero_sample_time(), 0.0) << "a new running state starts its clock again";
  EXPECT_THAT(read(t, 512), Each(Eq(0.0f))) << "a fresh ring, although the writer passed t";
}

TEST_F(IoTest, IoOutsideARunningRingOrBeyondItsSizeIsRefused) {
  EXPECT_THAT(read(0, 512, kAudioHardwareIllegalOperationError), Each(Eq(0.0f)));
  EXPECT_EQ(write(0, block(0, 512)), kAudioHardwareIllegalOperationError);

  start_both();
  EXPECT_THAT(read(0, kRing + 1, kAudioHardwareIllegalOperationError), Each(Eq(0.0f)));
  EXPECT_EQ(write(0, silence(kRing + 1)), kAudioHardwareIllegalOperationError);
  ASSERT_EQ(write(0, block(0, kRing)), 0) << "the whole ring is one block";
  EXPECT_EQ(read(0, kRing), block(0, kRing));

  // Early in a cycle the input time can be negative: its position saturates to 0.
  ASSERT_EQ(write(0, block(0, 512)), 0);
  EXPECT_EQ(read(-256, 512), block(0, 512));
}

TEST_F(IoTest, OperationsAndObjectsTheIoPathAnswers) {
  start_both();
  AudioServerPlugInIOCycleInfo cycle{};
  float buffer[4] = {1, 2, 3, 4};
  struct Case {
    AudioObjectID device, stream;
    std::uint32_t operation;
    OSStatus status;
  };
  const Case cases[] = {
      {3, 7, fourcc("mix "), 0},  // other operations touch nothing
      {12, 4, fourcc("proc"), 0},
      {3, 5, kRead, kAudioHardwareBadObjectError},
      {2, 7, kWrite, kAudioHardwareBadObjectError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver().DoIOOperation(ref(), c.device, c.stream, 1, c.operation, 2, &cycle, buffer,
                                     nullptr),
              c.status);
  }
  EXPECT_THAT(buffer, ElementsAreArray({1.0f, 2.0f, 3.0f, 4.0f}));
  EXPECT_EQ(driver().StartIO(ref(), 5, 1), kAudioHardwareBadObjectError);
  Float64 sample = 0;
  EXPECT_EQ(driver().GetZeroTimeStamp(ref(), 4, 1, &sample, nullptr, nullptr),
            kAudioHardwareBadObjectError);
}

// Fake timebase 125/3: 500 ticks per frame at 48 kHz, 8,192,000 ticks per clock period.
TEST_F(IoTest, ClockPeriodFollowsTheClockSourceAndPitch) {
  struct Case {
    std::uint32_t clock_source;
    float pitch;
    std::uint64_t period;
  };
  const Case cases[] = {
      {0, 0.5f, 8'192'000}, {0, 1.0f, 8'192'000}, {0, 0.0f, 8'192'000},
      {1, 0.5f, 8'192'000}, {1, 1.0f, 8'110'080}, {1, 0.0f, 8'273'920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "source " << c.clock_source << " pitch " << c.pitch);
    load();
    ASSERT_EQ(set(11, kAudioSelectorControlPropertyCurrentItem, c.clock_source), 0);
    ASSERT_EQ(set(10, kAudioStereoPanControlPropertyValue, c.pitch), 0);
    const std::uint64_t anchor = 5'000'000;
    clock.set(anchor);
    ASSERT_EQ(start(kOutputDevice), 0);
    std::uint64_t host = 0;
    EXPECT_EQ(zero_sample_time(&host), 0.0);
    EXPECT_EQ(host, anchor);
    clock.set(anchor + c.period - 1);
    EXPECT_EQ(zero_sample_time(), 0.0);
    clock.set(anchor + c.period);
    EXPECT_EQ(zero_sample_time(&host), 16384.0);
    EXPECT_EQ(host, anchor + c.period);
    // Far behind: one period per call.
    clock.set(anchor + 10 * c.period);
    EXPECT_EQ(zero_sample_time(), 2 * 16384.0);
    EXPECT_EQ(zero_sample_time(&host), 3 * 16384.0);
    EXPECT_EQ(host, anchor + 3 * c.period);
    ASSERT_EQ(stop(kOutputDevice), 0);
  }
}

}  // namespace
}  // namespace quavora::driver::testing
