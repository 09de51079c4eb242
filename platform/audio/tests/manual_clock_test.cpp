// The manual clock: which callbacks run, when, and with which time stamps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "sim_test_support.hpp"

namespace quavora::audio::testing {
namespace {

using ::testing::ElementsAreArray;

std::string one_device(std::uint32_t rate, std::uint32_t latency, std::string_view faults = "{}") {
  const std::string side = R"({"channels": 2, "rates": [)" + std::to_string(rate) +
                           R"(], "latency_frames": )" + std::to_string(latency) + "}";
  return R"([{"name": "Dev", "input": )" + side + R"(, "output": )" + side + R"(, "faults": )" +
         std::string(faults) + "}]";
}

TEST(SimManualClock, CallbackCountsAndStampsAreExact) {
  const struct {
    std::uint32_t rate;
    std::uint32_t frames;
    std::uint32_t latency;
    std::size_t outputs_in_one_second;
    std::size_t inputs_in_one_second;
  } cases[] = {
      {48000, 128, 0, 376, 375},  // 2.666... ms buffers, the last output one exactly at 1 s
      {48000, 480, 64, 101, 99},  // the input latency holds back the last input buffer
      {44100, 441, 0, 101, 100},
      {96000, 512, 0, 188, 187},  // 187.5 buffers per second
      {22050, 4096, 0, 6, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
    auto host = open_manual(one_device(c.rate, c.latency));
    ASSERT_TRUE(host);
    Recorder in, out;
    auto input = play_input(*host, 1, config(2, c.rate, c.frames), in);
    auto output = play_output(*host, 1, config(2, c.rate, c.frames), out);
    ASSERT_TRUE(host->advance(1s).has_value());
    EXPECT_EQ(host->now().ns, 1'000'000'000);

    ASSERT_EQ(out.outputs.size(), c.outputs_in_one_second);
    for (std::size_t k = 0; k < out.outputs.size(); ++k) {
      const std::int64_t first = static_cast<std::int64_t>(k * c.frames);
      ASSERT_EQ(out.outputs[k].samples, c.frames * 2u);
      ASSERT_EQ(out.outputs[k].stamps.callback->ns, ns_at(first, c.rate)) << k;
      ASSERT_EQ(out.outputs[k].stamps.playback->ns, ns_at(first + c.frames + c.latency, c.rate)) << k;
    }
    ASSERT_EQ(in.inputs.size(), c.inputs_in_one_second);
    for (std::size_t k = 0; k < in.inputs.size(); ++k) {
      const std::int64_t first = static_cast<std::int64_t>(k * c.frames);
      ASSERT_EQ(in.inputs[k].samples.size(), c.frames * 2u);
      ASSERT_EQ(in.inputs[k].stamps.callback->ns, ns_at(first + c.frames + c.latency, c.rate)) << k;
      ASSERT_EQ(in.inputs[k].stamps.capture->ns, ns_at(first, c.rate)) << k;
    }
  }
}

TEST(SimManualClock, StreamsStartOnTheNextSampleOfTheDeviceClock) {
  auto host = open_manual(one_device(44100, 0));
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->advance(1ms).has_value());  // 44.1 samples
  Recorder in, out;
  auto input = play_input(*host, 1, config(2, 44100, 100), in);
  auto output = play_output(*host, 1, config(2, 44100, 100), out);
  ASSERT_TRUE(host->advance(10ms).has_value());
  ASSERT_FALSE(out.outputs.empty());
  ASSERT_FALSE(in.inputs.empty());
  EXPECT_EQ(out.outputs[0].stamps.callback->ns, ns_at(45, 44100));
  EXPECT_EQ(host->sample_time(*out.outputs[0].stamps.playback, 44100), 145);
  EXPECT_EQ(host->sample_time(*in.inputs[0].stamps.capture, 44100), 45);
  EXPECT_EQ(host->sample_time(*in.inputs[0].stamps.callback, 44100), 145);
}

TEST(SimManualClock, RunsAllStreamsInTimeOrderOnTheCallingThreadWhateverTheStep) {
  struct Event {
    std::int64_t at;
    int stream;
    bool operator==(const Event&) const = default;
  };
  const auto run = [](std::chrono::nanoseconds step) {
    auto host = open_manual(R"([{"name": "A", "output": {}}, {"name": "B", "input": {"rates": [44100]}}])");
    std::vector<Event> events;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    auto a = host->build_output_stream(1, config(2, 48000, 128), [&](std::span<float>, const OutputTimestamps& t) {
      events.push_back({t.callback->ns, 0});
      elsewhere |= std::this_thread::get_id() != caller;
    }, {});
    auto b = host->build_input_stream(2, config(1, 44100, 480), [&](std::span<const float>, const InputTimestamps& t) {
      events.push_back({t.callback->ns, 1});
      elsewhere |= std::this_thread::get_id() != caller;
    }, {});
    EXPECT_TRUE((*a)->play().has_value());
    EXPECT_TRUE((*b)->play().has_value());
    for (auto done = std::chrono::nanoseconds(0); done < 200ms; done += step) EXPECT_TRUE(host->advance(step));
    EXPECT_FALSE(elsewhere);
    return events;
  };
  const auto whole = run(200ms);
  ASSERT_EQ(whole.size(), 76u + 18u);
  EXPECT_TRUE(std::is_sorted(whole.begin(), whole.end(), [](const Event& x, const Event& y) { return x.at < y.at; }));
  EXPECT_THAT(run(1ms), ElementsAreArray(whole));
  EXPECT_THAT(run(std::chrono::nanoseconds(333'333)), ElementsAreArray(whole));
}

TEST(SimManualClock, StallsDelayOrSkipCallbacks) {
  const struct {
    std::string mode;
    std::vector<std::int64_t> callback_ms;
    std::vector<std::int64_t> playback_ms;
  } cases[] = {
      // Buffers due at 10 and 20 ms wait for the stall to end at 30 ms, then come in a burst.
      {"delay", {0, 30, 30, 30, 40}, {10, 20, 30, 40, 50}},
      // They never come; the device time moves on.
      {"skip", {0, 30, 40}, {10, 40, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto host = open_manual(one_device(48000, 0, R"({"stalls": [{"at_ms": 10, "duration_ms": 20, "mode": ")" +
                                                     c.mode + R"("}]})"));
    ASSERT_TRUE(host);
    Recorder rec;
    auto stream = play_output(*host, 1, config(2, 48000, 480), rec);
    ASSERT_TRUE(host->advance(45ms).has_value());
    std::vector<std::int64_t> callback_ms, playback_ms;
    for (const auto& call : rec.outputs) {
      callback_ms.push_back(call.stamps.callback->ns / 1'000'000);
      playback_ms.push_back(call.stamps.playback->ns / 1'000'000);
    }
    EXPECT_EQ(callback_ms, c.callback_ms);
    EXPECT_EQ(playback_ms, c.playback_ms);
  }
}

TEST(SimManualClock, StreamsThatDoNotPlayGetNoCallbacks) {
  auto host = open_manual(one_device(48000, 0));
  ASSERT_TRUE(host);
  Recorder rec;
  auto stream = host->build_output_stream(1, config(2, 48000, 480), rec.on_output(), rec.on_error());
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(host->advance(100ms).has_value());
  EXPECT_TRUE(rec.outputs.empty());
  EXPECT_FALSE(host->advance(-1ms).has_value());
}

}  // namespace
}  // namespace quavora::audio::testing
