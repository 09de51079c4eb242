#include "conversion/keepwarm.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quavora/common/log.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/platform/gpu_fake.hpp"

namespace quavora::engine {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

const std::string kPrefix = "[ostrel-engine] ";

// Collects the lines written to standard error while alive (through a file, so a chatty thread
// never blocks on a full pipe).
class StderrLines {
 public:
  StderrLines() : file_(std::tmpfile()) {
    log::set_prefix(kPrefix);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrLines() {
    if (file_) finish();
  }
  std::vector<std::string> finish() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    log::set_prefix("");
    std::vector<std::string> lines;
    std::rewind(file_);
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c == '\n') {
        lines.push_back(std::move(line));
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    std::fclose(file_);
    file_ = nullptr;
    return lines;
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
};

// Time that moves only when the keep-warm sleeps or a test hook advances it.
class FakeClock final : public KeepWarmClock {
 public:
  steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    now_ += duration;
    if (on_sleep) on_sleep();
  }
  void sleep_until(steady_clock::time_point deadline) override {
    now_ = std::max(now_, deadline);
    if (on_sleep) on_sleep();
  }
  void advance(std::chrono::nanoseconds duration) { now_ += duration; }

  std::function<void()> on_sleep;

 private:
  steady_clock::time_point now_ = steady_clock::time_point{} + 1h;
};

class EnvVar {
 public:
  explicit EnvVar(std::optional<std::string> value) {
    if (const char* old = std::getenv("QUAVORA_GPU_KEEPWARM")) saved_ = old;
    if (value)
      ::setenv("QUAVORA_GPU_KEEPWARM", value->c_str(), 1);
    else
      ::unsetenv("QUAVORA_GPU_KEEPWARM");
  }
  ~EnvVar() {
    if (saved_)
      ::setenv("QUAVORA_GPU_KEEPWARM", saved_->c_str(), 1);
    else
      ::unsetenv("QUAVORA_GPU_KEEPWARM");
  }

 private:
  std::optional<std::string> saved_;
};

std::string stopped_line(int jobs, int skipped) {
  return kPrefix + "GPU keep-warm stopped after " + std::to_string(jobs) + " jobs (" + std::to_string(skipped) +
         " skipped while the GPU was busy)";
}

std::string ready_line(long micros) {
  return kPrefix + "GPU keep-warm ready (" + std::to_string(micros) + " µs every 2500 µs while speech is converted)";
}

constexpr std::size_t kCalibrationJobs = 30;  // 4 rounds and the final measurement, 6 jobs each

// One keep-warm run on the calling thread with a fake device and a fake clock. Each waited job
// takes its GPU time on the clock; the run stops once `stop_at` has passed since the start.
struct FakeRun {
  FakeClock clock;
  std::shared_ptr<gpu::FakeDevice> device;
  std::shared_ptr<KeepWarmShared> shared = std::make_shared<KeepWarmShared>();
  std::atomic<std::uint32_t> calibrated{0};
  std::chrono::nanoseconds stop_at = 3s;
  std::function<void(std::chrono::nanoseconds since_start)> on_sleep;  // extra per-sleep checks

  explicit FakeRun(gpu::FakeGpuConfig config) {
    shared->started_at = clock.now();
    if (!config.on_wait)
      config.on_wait = [this](std::size_t, double seconds) {
        clock.advance(std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
      };
    device = std::make_shared<gpu::FakeDevice>(std::move(config));
    clock.on_sleep = [this] {
      const auto since = clock.now() - shared->started_at;
      if (on_sleep) on_sleep(since);
      if (since >= stop_at) shared->stop_requested.store(true);
    };
  }

  std::chrono::nanoseconds since_start() { return clock.now() - shared->started_at; }

  std::vector<std::string> run() {
    StderrLines capture;
    run_gpu_keepwarm(shared, {.device = [this] { return device; }, .clock = &clock, .calibrated = &calibrated});
    return capture.finish();
  }
};

TEST(KeepWarmSetup, EachFailureEndsWithOneUnavailableLine) {
  struct Case {
    const char* name;
    gpu::FakeGpuConfig config;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"shader", {.library_error = "line 3: expected ';'"}, "shader: line 3: expected ';'"},
      {"function", {.functions = {"spin2"}}, "no spin function"},
      {"pipeline", {.pipeline_error = "too many registers"}, "pipeline: too many registers"},
      {"queue", {.no_command_queue = true}, "no command queue"},
      {"buffer", {.no_buffer = true}, "no buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun run(c.config);
    EXPECT_EQ(run.run(), std::vector<std::string>{kPrefix + "GPU keep-warm unavailable: " + c.reason});
    EXPECT_EQ(run.device->job_count(), 0u);
    EXPECT_EQ(run.device->live_objects(), 0u);
  }

  // No device at all (Linux): said once per process.
  reported_no_gpu_device = false;
  FakeRun none({});
  StderrLines capture;
  for (int run = 0; run < 2; ++run) {
    run_gpu_keepwarm(none.shared, {.device = [] { return gpu::system_default_device(); }, .clock = &none.clock});
  }
  EXPECT_EQ(capture.finish(), std::vector<std::string>{kPrefix + "GPU keep-warm unavailable: no GPU compute device"});
}

TEST(KeepWarmSetup, CompilesTheKernelAndShapesEachJob) {
  FakeRun run({});
  run.run();
  ASSERT_EQ(run.device->library_sources().size(), 1u);
  const std::string source = run.device->library_sources()[0];
  EXPECT_EQ(source, kSpinKernelSource);
  for (const char* part : {"kernel void spin", "[[buffer(0)]]", "[[buffer(1)]]", "thread_position_in_grid",
                           "fma(value, 1.0001f, 0.0001f)"})
    EXPECT_NE(source.find(part), std::string::npos) << part;
  EXPECT_EQ(run.device->function_requests(), std::vector<std::string>{"spin"});
  EXPECT_EQ(run.device->buffers_made(), std::vector<std::string>{"4096 0"});
  const auto jobs = run.device->jobs();
  ASSERT_EQ(jobs.size(), kCalibrationJobs);
  EXPECT_EQ(jobs[0].calls, (std::vector<std::string>{"pipeline", "buffer 0 offset 0 length 4096", "bytes 1 length 4",
                                                     "dispatch 1024x1x1 by 256x1x1", "end", "commit", "wait"}));
  EXPECT_EQ(run.device->live_objects(), 0u) << "every object is released when the thread ends";
}

TEST(KeepWarmCalibration, IterationsFollowTheShortestTimePerRound) {
  struct Case {
    const char* name;
    std::function<gpu::FakeJob(std::size_t)> plan;
    std::function<double(std::uint32_t)> seconds;
    std::vector<std::uint32_t> per_round;  // rounds 1-4 and the final measurement
    long ready_micros;
  };
  const auto constant = [](double s) { return [s](std::uint32_t) { return s; }; };
  const std::vector<Case> cases = {
      {"5000 iterations in 50 us", {}, [](std::uint32_t n) { return n * 1e-8; }, {5000, 25000, 25000, 25000, 25000},
       250},
      {"instant GPU is capped", {}, constant(0.0), {5000, 1'250'000, 5'000'000, 5'000'000, 5'000'000}, 0},
      {"below a microsecond counts as one", {}, constant(0.0000004), {5000, 1'250'000, 5'000'000, 5'000'000, 5'000'000},
       0},
      {"end before start counts as zero",
       [](std::size_t) { return gpu::FakeJob{.gpu_seconds = -0.001, .gpu_start = 100.0}; }, {},
       {5000, 1'250'000, 5'000'000, 5'000'000, 5'000'000}, 0},
      {"slow GPU is floored", {}, constant(1.0), {5000, 10, 10, 10, 10}, 1'000'000},
      {"untimed jobs are ignored",
       [](std::size_t i) {
         switch (i % 6) {
           case 0: return gpu::FakeJob{.gpu_seconds = 0.0004};
           case 1: return gpu::FakeJob{.command_buffer = false};
           case 2: return gpu::FakeJob{.gpu_seconds = 0.0001};
           case 3: return gpu::FakeJob{.gpu_seconds = 0.0003};
           case 4: return gpu::FakeJob{.encoder = false};
           default: return gpu::FakeJob{.gpu_seconds = 0.0002};
         }
       },
       {}, {5000, 12500, 31250, 78125, 195312}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gpu::FakeGpuConfig config{.plan = c.plan};
    if (c.seconds) config.gpu_seconds = c.seconds;
    FakeRun run(std::move(config));
    run.shared->stop_requested = true;  // looked at only once calibration is done
    EXPECT_EQ(run.run(), (std::vector<std::string>{ready_line(c.ready_micros), stopped_line(0, 0)}));
    EXPECT_EQ(run.calibrated.load(), c.per_round.back());
    const auto jobs = run.device->jobs();
    ASSERT_EQ(jobs.size(), kCalibrationJobs);
    for (const auto& job : jobs) {
      if (!job.calls.empty()) {
        EXPECT_EQ(job.iterations, c.per_round[job.index / 6]) << "job " << job.index;
      }
    }
  }
}

TEST(KeepWarmCalibration, NoTimedJobAssumes250Micros) {
  FakeRun run({.plan = [](std::size_t i) { return gpu::FakeJob{.command_buffer = i >= kCalibrationJobs}; }});
  run.shared->stop_requested = true;
  EXPECT_EQ(run.run(), (std::vector<std::string>{ready_line(250), stopped_line(0, 0)}));
  EXPECT_EQ(run.calibrated.load(), 5000u);
}

TEST(KeepWarmCalibration, ProcessWideMaximumOnlyGrows) {
  struct Case {
    std::uint32_t before;
    std::uint32_t used;  // by the final measurement and the loop
    long ready_micros;
  };
  for (const Case c : {Case{0, 25000, 250}, Case{24999, 25000, 250}, Case{40000, 40000, 400}}) {
    SCOPED_TRACE(c.before);
    FakeRun run({.gpu_seconds = [](std::uint32_t n) { return n * 1e-8; }});
    run.calibrated = c.before;
    extend_keepwarm_window(*run.shared, run.clock.now());
    run.stop_at = 100ms;
    const auto lines = run.run();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], ready_line(c.ready_micros));
    EXPECT_EQ(run.calibrated.load(), c.used);
    const auto jobs = run.device->jobs();
    ASSERT_GT(jobs.size(), kCalibrationJobs);
    EXPECT_EQ(jobs[23].iterations, 25000u) << "calibration itself ignores the process-wide value";
    for (std::size_t i = 24; i < jobs.size(); ++i) EXPECT_EQ(jobs[i].iterations, c.used) << "job " << i;
  }
}

TEST(KeepWarmCalibration, ProcessWideValueStartsAtZero) {
  // Nothing in this test binary runs a keep-warm on the real counter with a device.
  EXPECT_EQ(calibrated_iterations.load(), 0u);
}

TEST(KeepWarmLoop, WithoutExtensionStaysIdle) {
  FakeRun run({});
  EXPECT_EQ(run.run(), (std::vector<std::string>{ready_line(250), stopped_line(0, 0)}));
  EXPECT_EQ(run.device->job_count(), kCalibrationJobs);
}

// Calibration takes 30 × 250 µs, so the loop ticks at 7.5 ms + k × 2.5 ms; a window extended at
// the start covers whole milliseconds up to 1500, i.e. 598 ticks.
TEST(KeepWarmLoop, TicksInTheWindowDispatchOrSkipWhileBusy) {
  struct Case {
    const char* name;
    gpu::FakeJob loop_job;
    int jobs;
    int skipped;
  };
  const std::vector<Case> cases = {
      {"completes before the next tick", {}, 598, 0},
      {"busy for one tick", {.busy_polls = 1}, 299, 299},
      {"busy for two ticks", {.busy_polls = 2}, 200, 398},
      {"failed counts as done", {.busy_polls = 1, .final_status = gpu::CommandBufferStatus::error}, 299, 299},
      {"never completes", {.busy_polls = 100000}, 1, 597},
      {"no command buffer", {.command_buffer = false}, 598, 0},
      {"no encoder", {.encoder = false}, 598, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun run({.plan = [&](std::size_t i) { return i < kCalibrationJobs ? gpu::FakeJob{} : c.loop_job; }});
    extend_keepwarm_window(*run.shared, run.clock.now());
    std::size_t most_in_flight = 0;
    std::optional<std::size_t> in_flight_when_idle;
    run.on_sleep = [&](std::chrono::nanoseconds since) {
      most_in_flight = std::max(most_in_flight, run.device->live_command_buffers());
      if (since > 1520ms && !in_flight_when_idle) in_flight_when_idle = run.device->live_command_buffers();
    };
    EXPECT_EQ(run.run(), (std::vector<std::string>{ready_line(250), stopped_line(c.jobs, c.skipped)}));
    EXPECT_EQ(run.device->job_count(), kCalibrationJobs + static_cast<std::size_t>(c.jobs));
    EXPECT_LE(most_in_flight, 1u);
    EXPECT_EQ(in_flight_when_idle, 0u) << "an idle pass releases the job in flight";
    const auto jobs = run.device->jobs();
    for (std::size_t i = kCalibrationJobs; i < jobs.size(); ++i) {
      EXPECT_TRUE(std::ranges::find(jobs[i].calls, "wait") == jobs[i].calls.end()) << "the loop never waits";
    }
    EXPECT_EQ(run.device->live_objects(), 0u);
  }
}

// Loop ticks come at 7.5, 10 and 12.5 ms, i.e. whole milliseconds 7, 10 and 12.
TEST(KeepWarmLoop, ActiveWhileWholeMillisecondsAreAtMostTheWindowEnd) {
  for (const auto& [window_end, jobs] : {std::pair{6, 0}, std::pair{7, 1}, std::pair{9, 1}, std::pair{10, 2},
                                         std::pair{12, 3}}) {
    SCOPED_TRACE(window_end);
    FakeRun run({});
    run.shared->window_end_ms = static_cast<std::uint64_t>(window_end);
    run.stop_at = 100ms;
    EXPECT_EQ(run.run().back(), stopped_line(jobs, 0));
  }
}

TEST(KeepWarmLoop, ExtensionWhileIdleActivatesWithinOneIdleSleep) {
  std::vector<std::chrono::nanoseconds> dispatched;
  FakeRun* self = nullptr;
  FakeRun run({.on_commit = [&](std::size_t i) {
    if (i >= kCalibrationJobs) dispatched.push_back(self->since_start());
  }});
  self = &run;
  std::optional<std::chrono::nanoseconds> extended;
  run.on_sleep = [&](std::chrono::nanoseconds since) {
    if (since >= 500ms && !extended) {
      extended = since;
      extend_keepwarm_window(*run.shared, run.clock.now());
    }
  };
  const auto lines = run.run();
  ASSERT_TRUE(extended);
  EXPECT_EQ(*extended, 507500us) << "idle sleeps of 20 ms from 7.5 ms";
  ASSERT_FALSE(dispatched.empty());
  EXPECT_GE(dispatched.front(), *extended);
  EXPECT_LT(dispatched.front(), *extended + 20ms);
  // Active while whole milliseconds since start are at most 507 + 1500.
  EXPECT_EQ(dispatched.back(), 2007500us);
  EXPECT_EQ(lines.back(), stopped_line(601, 0));
}

TEST(KeepWarmLoop, MissedTicksAreNotMadeUp) {
  std::vector<std::chrono::nanoseconds> dispatched;
  FakeRun* self = nullptr;
  FakeRun run({.on_commit = [&](std::size_t i) {
    if (i < kCalibrationJobs) return;
    dispatched.push_back(self->since_start());
    if (i == kCalibrationJobs + 10) self->clock.advance(10ms);  // a dispatch that stalls the thread
  }});
  self = &run;
  extend_keepwarm_window(*run.shared, run.clock.now());
  run.stop_at = 100ms;
  run.run();
  ASSERT_GT(dispatched.size(), 14u);
  for (std::size_t i = 1; i < 14; ++i) {
    const auto gap = dispatched[i] - dispatched[i - 1];
    EXPECT_EQ(gap, i == 11 ? 10ms : 2500us) << "gap before loop job " << i;
  }
}

TEST(KeepWarmWindow, EndsWholeMillisecondsAfterNowPlus1500) {
  struct Case {
    std::chrono::nanoseconds since_start;
    std::uint64_t window_end_ms;
  };
  for (const Case c : {Case{0ns, 1500}, Case{2700us, 1502}, Case{999999999ns, 2499}, Case{-5ms, 1500},
                       Case{3600s, 3'601'500}}) {
    KeepWarmShared shared;
    shared.started_at = steady_clock::time_point{} + 2h;
    extend_keepwarm_window(shared, shared.started_at + c.since_start);
    EXPECT_EQ(shared.window_end_ms.load(), c.window_end_ms) << c.since_start.count() << " ns";
  }
}

TEST(KeepWarmStart, OnlyExactlyZeroSwitchesItOff) {
  struct Case {
    std::optional<std::string> value;
    bool thread;
  };
  for (const Case& c : {Case{"0", false}, Case{std::nullopt, true}, Case{"00", true}, Case{"false", true},
                        Case{"", true}, Case{"1", true}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EnvVar env(c.value);
    reported_no_gpu_device = false;
    std::string thread_name = "(not called)";
    StderrLines capture;
    GpuKeepWarm guard = start_gpu_keepwarm({.device = [&] {
      thread_name = current_thread_name();
      return gpu::system_default_device();
    }});
    ASSERT_NE(guard.shared, nullptr);
    EXPECT_EQ(guard.thread.has_value(), c.thread);
    extend_keepwarm_window(guard);
    EXPECT_GT(guard.shared->window_end_ms.load(), 0u);
    stop_gpu_keepwarm(guard);
    EXPECT_EQ(guard.shared, nullptr);
    EXPECT_FALSE(guard.thread.has_value());
    extend_keepwarm_window(guard);  // after stop: nothing to do
    stop_gpu_keepwarm(guard);
    const auto lines = capture.finish();
    if (c.thread) {
      EXPECT_EQ(thread_name, "quavora-gpu-keepwarm");
      EXPECT_EQ(lines, std::vector<std::string>{kPrefix + "GPU keep-warm unavailable: no GPU compute device"});
    } else {
      EXPECT_EQ(thread_name, "(not called)");
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(KeepWarmStart, DefaultDeviceOnLinuxOnlyReportsUnavailableOnce) {
  EnvVar env(std::nullopt);
  reported_no_gpu_device = false;
  StderrLines capture;
  { GpuKeepWarm guard = start_gpu_keepwarm(); }
  { GpuKeepWarm guard = start_gpu_keepwarm(); }
  EXPECT_EQ(capture.finish(), std::vector<std::string>{kPrefix + "GPU keep-warm unavailable: no GPU compute device"});
  EXPECT_EQ(calibrated_iterations.load(), 0u);
}

TEST(KeepWarmStart, DroppingTheGuardStopsARunningThread) {
  EnvVar env(std::nullopt);
  auto device = std::make_shared<gpu::FakeDevice>(gpu::FakeGpuConfig{});
  std::atomic<std::uint32_t> calibrated{0};
  StderrLines capture;
  {
    GpuKeepWarm guard = start_gpu_keepwarm({.device = [&] { return device; }, .calibrated = &calibrated});
    ASSERT_TRUE(guard.thread.has_value());
    extend_keepwarm_window(guard);
    // Wait until the loop has dispatched a few jobs; the bound only keeps a broken loop from hanging.
    for (int polls = 0; device->job_count() < kCalibrationJobs + 3; ++polls) {
      ASSERT_LT(polls, 60'000) << "the loop never dispatched";
      extend_keepwarm_window(guard);
      std::this_thread::sleep_for(1ms);
    }
    const auto names = running_thread_names();
    EXPECT_NE(std::ranges::find(names, "quavora-gpu-keepwarm"), names.end());
  }
  const auto names = running_thread_names();
  EXPECT_EQ(std::ranges::find(names, "quavora-gpu-keepwarm"), names.end());
  const auto lines = capture.finish();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ready_line(250));
  const int loop_jobs = static_cast<int>(device->job_count() - kCalibrationJobs);
  EXPECT_EQ(lines[1], stopped_line(loop_jobs, 0));
  EXPECT_EQ(device->live_objects(), 0u);
}

TEST(KeepWarmStart, FailureInsideTheThreadIsSwallowed) {
  EnvVar env(std::nullopt);
  StderrLines capture;
  GpuKeepWarm guard = start_gpu_keepwarm({.device = []() -> std::shared_ptr<gpu::Device> {
    throw std::runtime_error("boom");
  }});
  stop_gpu_keepwarm(guard);
  EXPECT_TRUE(capture.finish().empty());
}

TEST(LiveActivity, BeginsAndEndsOnceGivingBackOnlyAGrantedRole) {
  struct Case {
    bool grant;
    std::vector<std::string> calls;
    std::string holding;
  };
  const std::string begin = "begin 0xFF00FFFFFF Quavora Live voice conversion";
  const std::string holding = kPrefix + "holding a user-initiated, latency-critical activity while Live streams";
  for (const auto& c : {Case{true, {begin, "role 0 1", "end 1", "role 0 0"}, holding + ", as the focal app"},
                        Case{false, {begin, "role 0 1", "end 1"}, holding + " (the focal role was refused)"}}) {
    SCOPED_TRACE(c.grant);
    gpu::FakeProcessHost host(c.grant);
    StderrLines capture;
    {
      LiveActivity activity = hold_live_activity(host);
      EXPECT_EQ(activity.focal_role, c.grant);
      EXPECT_EQ(host.live_activities(), 1u);
      LiveActivity moved = std::move(activity);
      end_live_activity(moved);
      EXPECT_EQ(host.live_activities(), 0u);
      end_live_activity(moved);
    }
    EXPECT_EQ(host.calls(), c.calls);
    EXPECT_EQ(capture.finish(), (std::vector<std::string>{c.holding, kPrefix + "released the Live activity"}));
  }
}

TEST(LiveActivity, DroppingTheGuardEndsIt) {
  gpu::FakeProcessHost host(true);
  StderrLines capture;
  { LiveActivity activity = hold_live_activity(host); }
  EXPECT_EQ(host.calls().size(), 4u);
  EXPECT_EQ(host.calls().back(), "role 0 0");
  EXPECT_EQ(host.live_activities(), 0u);
  EXPECT_EQ(capture.finish().back(), kPrefix + "released the Live activity");
}

TEST(LiveActivity, LinuxGrantsNeitherActivityNorRoleWhichItSaysOnce) {
  reported_no_live_activity = false;
  StderrLines capture;
  for (int run = 0; run < 2; ++run) {
    LiveActivity activity = hold_live_activity();
    EXPECT_EQ(activity.activity, nullptr);
    EXPECT_FALSE(activity.focal_role);
  }
  EXPECT_EQ(capture.finish(),
            (std::vector<std::string>{kPrefix + "this system grants no latency-critical activity or focal role: Live "
                                                "streams at normal priority"}));
}

}  // namespace
}  // namespace quavora::engine
