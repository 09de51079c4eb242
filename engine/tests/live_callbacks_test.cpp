// The output and input callbacks and the output queue, driven directly.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/input_callback.hpp"
#include "audio/levels.hpp"
#include "audio/output_stage.hpp"
#include "audio/owner_support.hpp"

namespace quavora::engine {
namespace {

using audio::OutputTimestamps;

struct Levels {  // restores the process-wide levels a test changes
  ~Levels() {
    level_store().output = 1.0f;
    level_store().monitor = 1.0f;
  }
};

struct OutputFixture {
  explicit OutputFixture(std::uint64_t threshold, std::uint16_t channels = 1, OutputRole role = OutputRole::output,
                         std::uint32_t fade = 96, std::uint32_t hand_over = 0, bool wait_to_sound = false)
      : shared(std::make_shared<OutputShared>(144000, 65536)),
        stats(with_wait(wait_to_sound)),
        callback(shared, stats, threshold, channels, fade, role, hand_over) {}

  static std::shared_ptr<OutputStats> with_wait(bool wait_to_sound) {
    auto stats = std::make_shared<OutputStats>();
    stats->wait_to_sound = wait_to_sound;
    return stats;
  }

  void queue(std::size_t count, float value = 1.0f) {
    std::vector<float> samples(count, value);
    shared->queue.push(samples);
  }
  std::vector<float> play(std::size_t samples, OutputTimestamps stamps = {}) {
    std::vector<float> buffer(samples, 7.0f);  // stale content must never play
    callback(buffer, stamps);
    return buffer;
  }

  std::shared_ptr<OutputShared> shared;
  std::shared_ptr<OutputStats> stats;
  OutputCallback callback;
};

// Playing starts once the buffer asked for can be taken with the threshold still left queued.
TEST(OutputCallback, PlaysOnlyOnceTheStartThresholdIsQueued) {
  OutputFixture out(3840, 1, OutputRole::output, 0);
  out.queue(3840);
  EXPECT_EQ(out.play(512), std::vector<float>(512, 0.0f));
  EXPECT_EQ(out.stats->queued_samples.load(), 3840u);
  out.queue(512);
  const auto played = out.play(512);
  EXPECT_EQ(played, std::vector<float>(512, 1.0f));
  EXPECT_EQ(out.stats->queued_samples.load(), 3840u);
  EXPECT_EQ(out.shared->underruns.load(), 0u);
}

TEST(OutputCallback, FadesOutIntoAnUnderrunAndFadesBackIn) {
  OutputFixture out(0);
  out.queue(200);
  out.play(200 - 10);  // leaves 10 samples; the first playback's fade-in is over by now
  const auto tail = out.play(512);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(tail[i], static_cast<float>(10 - i) / 10.0f) << i;
  for (std::size_t i = 10; i < 512; ++i) ASSERT_EQ(tail[i], 0.0f) << i;
  EXPECT_EQ(out.shared->underruns.load(), 1u);

  out.queue(512);
  const auto again = out.play(512);
  for (std::size_t i = 0; i < 96; ++i) EXPECT_FLOAT_EQ(again[i], 1.0f - static_cast<float>(96 - i) / 96.0f) << i;
  EXPECT_EQ(again[96], 1.0f);
}

// A hand-over: the stream that takes over is silent until its first block plays, then rises while
// the one it replaces falls; the two gains sum to one, and the last stays silent once it fell.
TEST(OutputCallback, HandOverFadesOneStreamOutAsTheNextFadesIn) {
  OutputFixture last(0, 1, OutputRole::output, 0, 100);
  OutputFixture next(200, 1, OutputRole::output, 0, 100, /*wait_to_sound=*/true);
  last.queue(1000);
  next.queue(100);
  EXPECT_EQ(last.play(50), std::vector<float>(50, 1.0f));
  EXPECT_EQ(next.play(50), std::vector<float>(50, 0.0f));  // its start threshold is not queued yet
  EXPECT_FALSE(next.stats->sounded.load());

  next.queue(300);
  const auto rising = next.play(150);
  ASSERT_TRUE(next.stats->sounded.load());
  last.stats->fade_out = true;
  const auto falling = last.play(150);
  for (std::size_t i = 0; i < 150; ++i) {
    EXPECT_NEAR(rising[i] + falling[i], 1.0f, 1e-5f) << i;
    if (i >= 100) {
      EXPECT_EQ(falling[i], 0.0f) << i;
    }
  }
  EXPECT_LT(rising[50], 0.6f);
  EXPECT_TRUE(last.stats->faded.load());
  EXPECT_EQ(last.play(64), std::vector<float>(64, 0.0f));
}

TEST(OutputCallback, StereoFramesAndAPartialFrameStaySilent) {
  OutputFixture out(0, 2, OutputRole::output, 0);
  out.queue(4, 0.5f);
  EXPECT_EQ(out.play(5), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.0f}));
}

TEST(OutputCallback, LevelByRoleAndDeviceLatency) {
  Levels restore;
  level_store().output = 2.0f;
  level_store().monitor = 0.5f;
  OutputFixture main(0, 1, OutputRole::output, 0);
  OutputFixture monitor(0, 1, OutputRole::monitor, 0);
  OutputFixture preview(0, 1, OutputRole::preview, 0);
  for (auto* out : {&main, &monitor, &preview}) out->queue(8, 0.5f);
  const OutputTimestamps stamps{.callback = audio::StreamInstant{1'000'000},
                                .playback = audio::StreamInstant{3'500'000}};
  EXPECT_FLOAT_EQ(main.play(8, stamps)[0], 0.9f + (1.0f - 0.9f) * std::tanh(1.0f));
  EXPECT_FLOAT_EQ(monitor.play(8)[0], 0.25f);
  EXPECT_FLOAT_EQ(preview.play(8)[0], 0.25f);
  EXPECT_EQ(main.stats->output_latency_us.load(), 2500u);
}

OutputStage bare_stage(std::uint32_t rate) {
  OutputStage stage;
  stage.shared = std::make_shared<OutputShared>(3 * rate, 65536);
  stage.stats = std::make_shared<OutputStats>();
  stage.stats->sample_rate = rate;
  stage.device_rate = rate;
  stage.queue_cap = 3ull * rate;
  return stage;
}

TEST(PushOutputBlock, SilencePullsTheQueueTowardTheTarget) {
  struct Case {
    std::size_t queued, block;
    bool silent;
    std::uint64_t after;
  } cases[] = {
      {100, 64, false, 164},  // sound goes in whole
      {100, 64, true, 228},   // target 288 at 48 kHz / 6 ms: padded by min(64, 188)
      {280, 64, true, 352},   // padded by the 8 missing
      {400, 64, true, 400},   // above the target: the block shrinks by 112, to nothing
      {300, 64, true, 352},   // shrinks by 12
  };
  for (const auto& c : cases) {
    auto stage = bare_stage(48000);
    std::vector<float> fill(c.queued, 0.1f);
    stage.shared->queue.push(fill);
    const std::vector<float> block(c.block, 0.0f);
    const double latency = push_output_block(stage, block, c.silent, 6.0);
    EXPECT_EQ(stage.shared->queue.size(), c.after) << c.queued << (c.silent ? " silent" : "");
    EXPECT_DOUBLE_EQ(latency, static_cast<double>(c.queued) * 1000.0 / 48000.0);
  }

  // Once the queue ran dry, silence keeps the margin the drift corrector added (288 + 256).
  auto stage = bare_stage(48000);
  stage.drift.emplace(48000, 288);
  stage.shared->underruns = 1;
  stage.stats->last_callback_frames = 256;
  stage.shared->queue.push(std::vector<float>(500, 0.1f));
  push_output_block(stage, std::vector<float>(64, 0.0f), true, 6.0);
  EXPECT_EQ(stage.shared->queue.size(), 500u + 64u + 44u);
}

std::vector<float> sine(std::size_t n, std::size_t& phase) {
  std::vector<float> out(n);
  for (float& v : out) v = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * phase++ / 48'000.0));
  return out;
}

// The largest second difference of a block: a 440 Hz sine at 0.5 has at most 0.5 × w² ≈ 0.0017;
// a cut or a repeated sample makes one of about 0.5 × w ≈ 0.03.
float roughness(std::span<const float> x) {
  float worst = 0.0f;
  for (std::size_t n = 1; n + 1 < x.size(); ++n) worst = std::max(worst, std::fabs(x[n + 1] - 2.0f * x[n] + x[n - 1]));
  return worst;
}

// A queue whose margin stays above the target is drained by playing a little faster, without a
// cut; one at the target passes through untouched; one that keeps running dry gets more margin.
TEST(DriftCorrector, HoldsTheQueueAtItsTargetWithoutCuts) {
  struct Case {
    std::uint64_t low_water;
    bool faster, slower;
  } cases[] = {{288, false, false}, {288 + 1920, true, false}, {20, false, true}};
  for (const auto& c : cases) {
    DriftCorrector drift(48'000, 288);
    std::size_t phase = 0;
    std::vector<float> played, out;
    for (int block = 0; block < 200; ++block) {  // two seconds of 480-sample blocks
      EXPECT_EQ(drift.observe(c.low_water, 480, 0, 256), 288u);
      drift.process(sine(480, phase), out);
      played.insert(played.end(), out.begin(), out.end());
    }
    EXPECT_EQ(drift.speed() > 1.0, c.faster) << c.low_water;
    EXPECT_EQ(drift.speed() < 1.0, c.slower) << c.low_water;
    if (!c.faster && !c.slower) {
      std::size_t again = 0;
      EXPECT_EQ(played, sine(96'000, again));
    } else {
      EXPECT_NE(played.size(), 96'000u);
      EXPECT_LT(roughness(played), 0.004f) << c.low_water;
    }
  }

  // Each dry run adds a device period (at least 2 ms), up to 10 ms; 30 s without one take 2 ms off.
  DriftCorrector drift(48'000, 288);
  EXPECT_EQ(drift.observe(288, 480, 1, 256), 288u + 256u);
  EXPECT_EQ(drift.observe(288, 480, 2, 64), 288u + 256u + 96u);
  std::uint64_t target = 0;
  for (std::uint64_t dry = 3; dry < 10; ++dry) target = drift.observe(288, 480, dry, 256);
  EXPECT_EQ(target, 288u + 480u);
  for (int block = 0; block < 3100; ++block) target = drift.observe(288, 480, 9, 256);  // 31 s without running dry
  EXPECT_EQ(target, 288u + 480u - 96u);
}

// Blocks of increasing sample values, from `next` on.
std::vector<float> counting(std::size_t n, float& next) {
  std::vector<float> block(n);
  for (float& v : block) v = next++;
  return block;
}

TEST(PushOutputBlock, QueueIsCappedAtThreeSecondsDroppingTheOldest) {
  auto stage = bare_stage(8000);
  std::vector<float> block(10000);
  for (int i = 0; i < 3; ++i) push_output_block(stage, block, false, 6.0);
  EXPECT_EQ(stage.shared->queue.size(), 24000u);
  EXPECT_EQ(stage.stats->queued_samples.load(), 24000u);

  // With the callback stalled the queue keeps the newest three seconds, block after block.
  float next = 0.0f;
  for (int i = 0; i < 200; ++i) push_output_block(stage, counting(1000, next), false, 6.0);
  std::vector<float> kept(30000);
  ASSERT_EQ(stage.shared->queue.pop_into(kept), 24000u);
  EXPECT_EQ(kept.front(), next - 24000.0f);
  EXPECT_EQ(kept[23999], next - 1.0f);
}

// The callback taking samples while the owner pushes and trims: what it plays only ever moves
// forward, and the queue never holds more than three seconds.
TEST(PushOutputBlock, TrimsAndPlaybackMeetWithoutLosingOrder) {
  auto stage = bare_stage(8000);
  std::atomic<bool> done{false};
  bool ordered = true;
  std::thread callback([&, queue = &stage.shared->queue] {
    std::vector<float> buffer(80);
    float last = -1.0f;
    while (!done.load()) {
      const std::size_t n = queue->pop_into(buffer);
      for (std::size_t i = 0; i < n; ++i) {
        ordered = ordered && buffer[i] > last;
        last = buffer[i];
      }
    }
  });
  float next = 0.0f;
  for (int k = 0; k < 10'000; ++k) push_output_block(stage, counting(1000, next), false, 6.0);  // exact in floats
  done.store(true);
  callback.join();
  EXPECT_TRUE(ordered);
  EXPECT_LE(stage.shared->queue.size(), 24000u);
}

TEST(InputCallback, FoldsToMonoAndDropsWhenTheRingIsFull) {
  auto [sender, receiver] = make_ring_channel<InputBlock>(2);
  auto counters = std::make_shared<InputCounters>();
  InputCallback input(std::make_shared<RingSender<InputBlock>>(std::move(sender)), counters, 2, 48000);
  const audio::InputTimestamps stamps{.callback = audio::StreamInstant{5'000'000},
                                      .capture = audio::StreamInstant{4'000'000}};
  const std::vector<float> stereo{1.0f, 0.0f, 1.0f, 0.0f, 0.25f};  // the last frame is partial
  input(stereo, stamps);
  input(stereo, stamps);
  input(stereo, stamps);  // the ring holds two
  EXPECT_EQ(counters->drops.load(), 1u);
  EXPECT_EQ(counters->backlog.load(), 6u);
  auto block = receiver.try_recv();
  ASSERT_TRUE(block.has_value());
  const auto samples = block->samples.samples();
  EXPECT_EQ(std::vector<float>(samples.begin(), samples.end()), (std::vector<float>{0.5f, 0.5f, 0.25f}));

  // The time base cannot be read: nothing more is sent, and the owner finds the ring closed once
  // it has taken what was there.
  input(stereo, audio::InputTimestamps{});
  EXPECT_TRUE(receiver.try_recv().has_value());
  EXPECT_EQ(receiver.try_recv().error(), RecvError::disconnected);
  EXPECT_EQ(input_closed_text(*counters),
            "The input device stopped working: the audio clock could not be read. Reconnect your microphone and "
            "start again.");
  EXPECT_EQ(input_closed_text(InputCounters{}), kInputDisconnectedText);
}

// An owner busy looking at its receivers (taking nothing) while the callback sends: every block
// goes in until the ring is full, round after round.
TEST(InputCallback, SendsNeverDropWhileTheRingHasRoom) {
  auto [sender, receiver] = make_ring_channel<InputBlock>(kInputChannelSlots);
  InputCounters counters;
  auto pool = BlockPool::create();
  std::atomic<bool> drain{false}, done{false};
  std::thread owner([&, &receiver = receiver] {
    Select select;
    select.add(receiver);
    while (!done.load()) {
      (void)select.try_ready();
      if (drain.load()) {
        while (receiver.try_recv()) {
        }
        drain.store(false);
      }
    }
  });
  for (int round = 0; round < 200; ++round) {
    for (std::size_t i = 0; i < kInputChannelSlots; ++i) {
      send_input_block(sender, counters, {.samples = pool->acquire(16)});
    }
    ASSERT_EQ(counters.drops.load(), 0u) << "round " << round;
    send_input_block(sender, counters, {.samples = pool->acquire(16)});
    ASSERT_EQ(counters.drops.exchange(0), 1u) << "round " << round;
    drain.store(true);
    while (drain.load()) std::this_thread::yield();
  }
  done.store(true);
  owner.join();
}

TEST(BacklogDropper, DropsFromAQuarterSecondUntilSixtyMilliseconds) {
  BacklogDropper dropper(48000);  // start above 12000 samples, stop at 2880
  struct Step {
    std::uint64_t backlog;
    bool drop;
  } steps[] = {{5000, false}, {12000, false}, {12048, true}, {8000, true}, {2881, true},
               {2880, false}, {8000, false}, {12001, true}, {100, false}};
  for (const auto& step : steps) EXPECT_EQ(dropper.drop(step.backlog), step.drop) << step.backlog;
}

TEST(StreamErrorCallbacks, OneMessageWaitsAtATime) {
  DeviceLossCell cell;
  auto [sender, receiver] = make_channel<std::string>(1);
  cell.sender = std::move(sender);
  on_output_stream_error(cell, "gone");
  on_output_stream_error(cell, "gone again");
  EXPECT_EQ(*receiver.try_recv(),
            "The output device stopped working: gone. Check your output in Settings and start again.");
  EXPECT_FALSE(receiver.try_recv().has_value());
}

}  // namespace
}  // namespace quavora::engine
