// Device loss, description files as live state, and stream lifetime on both clocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "quavora/common/named_thread.hpp"
#include "sim_test_support.hpp"

namespace quavora::audio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TempFile {
 public:
  explicit TempFile(std::string_view name)
      : path_(std::filesystem::temp_directory_path() /
              ("sim-audio-" + std::to_string(::getpid()) + "-" + std::string(name))) {}
  ~TempFile() { std::filesystem::remove(path_); }
  // Written beside and renamed into place, as a careful editor would.
  void write(std::string_view text) const {
    const auto tmp = path_.string() + ".tmp";
    std::ofstream(tmp) << text;
    std::filesystem::rename(tmp, path_);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

constexpr std::string_view kTwo =
    R"([{"name": "Keep", "output": {}}, {"name": "Pull", "uid": "pull", "input": {}, "output": {}}])";
constexpr std::string_view kKeepOnly = R"([{"name": "Keep", "output": {}}])";

// Everything one stream reported, in order: 'd' data, 'e' error.
struct Timeline {
  std::string events;
  std::int64_t last_data_ns = 0;
  std::vector<StreamError> errors;

  InputCallback input() {
    return [this](std::span<const float>, const InputTimestamps& t) { data(t.callback->ns); };
  }
  OutputCallback output() {
    return [this](std::span<float>, const OutputTimestamps& t) { data(t.callback->ns); };
  }
  ErrorCallback error() {
    return [this](const StreamError& e) {
      events += 'e';
      errors.push_back(e);
    };
  }
  void data(std::int64_t at) {
    events += 'd';
    last_data_ns = at;
  }
};

TEST(SimDeviceLoss, EachStreamHearsOnceAndItsDataStops) {
  const struct {
    std::string how;
    std::string description;  // with device "Pull"
    std::function<void(SimulatedHost&, const TempFile&)> lose;
  } cases[] = {
      {"lost_after_ms",
       R"([{"name": "Keep", "output": {}},
           {"name": "Pull", "uid": "pull", "input": {}, "output": {}, "faults": {"lost_after_ms": 50}}])",
       [](SimulatedHost&, const TempFile&) {}},
      {"unplug", std::string(kTwo), [](SimulatedHost& host, const TempFile&) { ASSERT_TRUE(host.unplug("pull")); }},
      {"file", std::string(kTwo), [](SimulatedHost&, const TempFile& file) { file.write(kKeepOnly); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempFile file("loss.json");
    file.write(c.description);
    auto opened = open_simulated_host(file.path(), ClockKind::manual);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    SimulatedHost& host = **opened;
    ASSERT_THAT(*host.devices(), ElementsAre(1, 2));

    Timeline in, out, keep;
    auto input = host.build_input_stream(2, config(1, 48000, 480), in.input(), in.error());
    auto output = host.build_output_stream(2, config(2, 48000, 128), out.output(), out.error());
    auto other = host.build_output_stream(1, config(2, 48000, 480), keep.output(), keep.error());
    ASSERT_TRUE(input && output && other);
    ASSERT_TRUE((*input)->play() && (*output)->play() && (*other)->play());

    ASSERT_TRUE(host.advance(50ms).has_value());
    c.lose(host, file);
    ASSERT_TRUE(host.advance(200ms).has_value());

    for (Timeline* t : {&in, &out}) {
      ASSERT_EQ(t->errors.size(), 1u);
      EXPECT_EQ(t->errors[0].kind, StreamErrorKind::device_lost);
      EXPECT_EQ(t->errors[0].text, kDeviceNotAvailableText);
      // Data until the loss, then the one error and nothing after it.
      EXPECT_EQ(t->events.find('e'), t->events.size() - 1) << t->events;
      EXPECT_GT(t->events.size(), 4u);
      EXPECT_LE(t->last_data_ns, 50'000'000);
    }
    EXPECT_TRUE(keep.errors.empty());
    EXPECT_EQ(keep.last_data_ns, 250'000'000);

    EXPECT_THAT(*host.devices(), ElementsAre(1));
    EXPECT_EQ(host.device_name(2).error(), kDeviceNotAvailableText);
    auto late = host.build_output_stream(2, config(2, 48000), out.output(), out.error());
    EXPECT_EQ(late.error(), kDeviceNotAvailableText);
  }
}

TEST(SimDeviceLoss, StreamBuiltBeforeTheLossCannotPlay) {
  auto host = open_manual(kTwo);
  ASSERT_TRUE(host);
  Timeline t;
  auto stream = host->build_output_stream(2, config(2, 48000), t.output(), t.error());
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(host->unplug("Pull"));
  EXPECT_EQ((*stream)->play().error(), kDeviceNotAvailableText);
  ASSERT_TRUE(host->advance(50ms).has_value());
  EXPECT_EQ(t.events, "");
  EXPECT_FALSE(host->unplug("Pull").has_value());
}

TEST(SimDescriptionFile, IsReReadAsTheSystemState) {
  TempFile file("state.json");
  file.write(kTwo);
  auto opened = open_simulated_host(file.path(), ClockKind::manual);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  SimulatedHost& host = **opened;
  Timeline keep;
  auto stream = host.build_output_stream(1, config(2, 48000, 480), keep.output(), keep.error());
  ASSERT_TRUE(stream && (*stream)->play());

  file.write(R"([{"name": "Keep", "output": {}}, {"name": "New", "input": {}}])");
  EXPECT_THAT(*host.devices(), ElementsAre(1, 3));

  // Plugged back in: the same id again, and it works.
  file.write(R"([{"name": "Keep", "output": {}}, {"name": "New", "input": {}},
                 {"name": "Pull again", "uid": "pull", "output": {"channels": 1}}])");
  EXPECT_THAT(*host.devices(), ElementsAre(1, 3, 2));
  EXPECT_EQ(host.device_name(2), "Pull again");
  Timeline back;
  auto replugged = host.build_output_stream(2, config(1, 48000, 480), back.output(), back.error());
  ASSERT_TRUE(replugged && (*replugged)->play());

  // A broken file is an error for the list, not an unplug.
  file.write(R"([{"name": )");
  auto broken = host.devices();
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error(), HasSubstr(file.path()));
  ASSERT_TRUE(host.advance(30ms).has_value());
  EXPECT_TRUE(keep.errors.empty());
  EXPECT_TRUE(back.errors.empty());
  EXPECT_EQ(back.events, "dddd");
}

TEST(SimStreamLifetime, ManualStreamDroppedInsideAnotherCallbackStopsAtOnce) {
  auto host = open_manual(R"([{"name": "Out", "output": {}}])");
  ASSERT_TRUE(host);
  Timeline victim;
  auto victim_stream = host->build_output_stream(1, config(2, 48000, 128), victim.output(), victim.error());
  int calls = 0;
  std::unique_ptr<Stream>* target = &*victim_stream;
  auto killer = host->build_output_stream(1, config(2, 48000, 480), [&](std::span<float>, const OutputTimestamps&) {
    if (++calls == 2) target->reset();
  }, {});
  ASSERT_TRUE((*victim_stream)->play() && (*killer)->play());
  ASSERT_TRUE(host->advance(100ms).has_value());
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(victim.last_data_ns, 8'000'000);  // the last 128-frame buffer before 10 ms
  EXPECT_FALSE(*target);
}

TEST(SimStreamLifetime, StreamsMayOutliveTheirHost) {
  for (ClockKind clock : {ClockKind::manual, ClockKind::realtime}) {
    auto host = open_simulated_host("", clock);
    ASSERT_TRUE(host.has_value());
    auto speakers = (*host)->default_device(Direction::output);
    auto stream = (*host)->build_output_stream(*speakers, config(2, 48000, 480),
                                               [](std::span<float>, const OutputTimestamps&) {}, {});
    ASSERT_TRUE(stream && (*stream)->play());
    host->reset();
    stream->reset();
  }
}

// Waits (with a generous bound, so a broken build fails instead of hanging) for a condition
// that callbacks make true.
class Signal {
 public:
  void notify() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

long threads_named(std::string_view name) {
  const auto names = running_thread_names();
  return std::count(names.begin(), names.end(), name);
}

TEST(SimRealtime, NoCallbackRunsAfterTheStreamIsDestroyed) {
  auto host = open_simulated_host("", ClockKind::realtime);
  ASSERT_TRUE(host.has_value());
  const DeviceId speakers = *(*host)->default_device(Direction::output);
  const DeviceId mic = *(*host)->default_device(Direction::input);

  std::atomic<bool> destroyed = false;
  std::atomic<int> late_calls = 0;
  Signal called;
  auto token = std::make_shared<int>(0);
  const long threads_before = threads_named("quavora-sim-audio");
  auto output = (*host)->build_output_stream(
      speakers, config(2, 48000, 128),
      [&, token](std::span<float>, const OutputTimestamps&) {
        if (destroyed.load()) ++late_calls;
        called.notify();
      },
      {});
  auto input = (*host)->build_input_stream(
      mic, config(1, 48000, 480),
      [&, token](std::span<const float>, const InputTimestamps&) {
        if (destroyed.load()) ++late_calls;
      },
      {});
  ASSERT_TRUE(output && input);
  EXPECT_EQ(token.use_count(), 3);
  ASSERT_TRUE((*output)->play() && (*input)->play());
  EXPECT_EQ(threads_named("quavora-sim-audio"), threads_before + 2);
  ASSERT_TRUE(called.wait_for_count(5));

  output->reset();
  input->reset();
  destroyed = true;
  EXPECT_EQ(token.use_count(), 1);  // the callbacks are gone with their streams
  EXPECT_EQ(threads_named("quavora-sim-audio"), threads_before);
  std::this_thread::sleep_for(20ms);  // room for a stray callback to show itself
  EXPECT_EQ(late_calls.load(), 0);
}

TEST(SimRealtime, UnplugFromTheFileReachesRunningStreamsOnce) {
  TempFile file("realtime.json");
  file.write(kTwo);
  auto opened = open_simulated_host(file.path(), ClockKind::realtime);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  SimulatedHost& host = **opened;

  std::atomic<int> errors = 0;
  std::atomic<int> data_after_error = 0;
  Signal data, lost;
  auto stream = host.build_output_stream(
      2, config(2, 48000, 128),
      [&](std::span<float>, const OutputTimestamps&) {
        if (errors.load() > 0) ++data_after_error;
        data.notify();
      },
      [&](const StreamError& e) {
        if (e.kind == StreamErrorKind::device_lost) ++errors;
        lost.notify();
      });
  ASSERT_TRUE(stream && (*stream)->play());
  ASSERT_TRUE(data.wait_for_count(3));
  file.write(kKeepOnly);
  ASSERT_TRUE(lost.wait_for_count(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(errors.load(), 1);
  EXPECT_EQ(data_after_error.load(), 0);
  EXPECT_THAT(*host.devices(), ElementsAre(1));
}

TEST(SimRealtime, LoopbackCarriesAudioAcrossStreamThreads) {
  auto host = open_simulated_host("", ClockKind::realtime);
  ASSERT_TRUE(host.has_value());
  const DeviceId out = *(*host)->device_for_uid("Quavora_UID");
  const DeviceId mic = *(*host)->device_for_uid("Quavora_2_UID");
  Signal heard;
  std::atomic<bool> wrong = false;
  auto output = (*host)->build_output_stream(
      out, config(2, 48000, 128),
      [](std::span<float> d, const OutputTimestamps&) { std::fill(d.begin(), d.end(), 0.5f); }, {});
  auto input = (*host)->build_input_stream(
      mic, config(2, 48000, 480),
      [&](std::span<const float> d, const InputTimestamps&) {
        for (float x : d) wrong = wrong || (x != 0.0f && x != 0.5f);
        if (d.back() == 0.5f) heard.notify();
      },
      {});
  ASSERT_TRUE(output && input);
  ASSERT_TRUE((*output)->play() && (*input)->play());
  EXPECT_TRUE(heard.wait_for_count(5));
  EXPECT_FALSE(wrong.load());
}

}  // namespace
}  // namespace quavora::audio::testing
