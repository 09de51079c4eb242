#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/statistics_state.hpp"
#include "quavora/common/named_thread.hpp"
#include "service_fixture.hpp"

namespace quavora::app {
namespace {

using nlohmann::json;
using testing::eventually;

// Stands in for the sampler's pause: each pause lasts until the test lets one pass.
class Pauses {
 public:
  void pause() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return passes_ > 0 || open_; });
    if (passes_ > 0) --passes_;
    --waiting_;
  }
  void pass_one() {
    std::lock_guard lock(mutex_);
    ++passes_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int passes_ = 0;
  bool open_ = false;
};

std::size_t samplers_alive() {
  const auto names = running_thread_names();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), "quavora-statistics"));
}

class Statistics : public testing::ServiceTest {
 protected:
  ServiceOptions options() override {
    ServiceOptions chosen;
    chosen.statistics.limits.disk_listing_interval = std::chrono::hours(1);
    chosen.statistics.sleep = [this](std::chrono::milliseconds) { pauses.pause(); };
    return chosen;
  }
  void SetUp() override {
    ServiceTest::SetUp();
    facts->set({.cpu_times = platform::CpuTimes{25, 100},
                .memory = {.total_bytes = 4ull << 30, .available_bytes = 1ull << 30},
                .disks = {{"/dev/vda", "/", 1000, 250}}});
  }
  // Disables the statistics and lets the sampler end before the application goes.
  void TearDown() override {
    request("setStatisticsEnabled", json{{"enabled", false}});
    pauses.open();
    EXPECT_TRUE(eventually([this] { return !running(); }));
  }

  std::vector<std::string> statistics_events() const {
    std::vector<std::string> events;
    for (const auto& e : app.emitted()) {
      if (e.event == "native-backend-event") events.push_back(e.payload.dump());
    }
    return events;
  }
  bool running() const { return app.states().statistics->running->load(); }
  bool enabled() const { return app.states().statistics->enabled->load(); }

  Pauses pauses;
};

TEST_F(Statistics, FirstSampleAtOnceFromOneSampler) {
  ASSERT_TRUE(eventually([] { return samplers_alive() == 0; }));
  EXPECT_EQ(answer("setStatisticsEnabled", json{{"enabled", true}}), "null");
  EXPECT_EQ(answer("setStatisticsEnabled", json{{"enabled", true}}), "null");
  EXPECT_EQ(samplers_alive(), 1u);

  // The sampler pauses after its first sample, without waiting before it.
  ASSERT_TRUE(eventually([this] { return pauses.waiting() == 1; }));
  EXPECT_EQ(statistics_events(),
            std::vector<std::string>{
                R"({"event":"statistics","payload":{"cpuUsage":0.25,"ramUsage":0.75,"storageUsage":0.75}})"});

  // Within the disk-listing interval the storage figure of the last listing is reused.
  facts->set({.cpu_times = platform::CpuTimes{75, 200},
              .memory = {.total_bytes = 4ull << 30, .available_bytes = 2ull << 30},
              .disks = {{"/dev/vda", "/", 1000, 1000}}});
  pauses.pass_one();
  ASSERT_TRUE(eventually([this] { return statistics_events().size() == 2; }));
  EXPECT_EQ(statistics_events()[1],
            R"({"event":"statistics","payload":{"cpuUsage":0.5,"ramUsage":0.5,"storageUsage":0.75}})");
  EXPECT_EQ(facts->disk_listings(), 1u);
}

TEST_F(Statistics, MissingFactsGiveNullAndZeros) {
  facts->set({});
  EXPECT_EQ(answer("setStatisticsEnabled", json{{"enabled", true}}), "null");
  ASSERT_TRUE(eventually([this] { return pauses.waiting() == 1; }));
  EXPECT_EQ(statistics_events(),
            std::vector<std::string>{
                R"({"event":"statistics","payload":{"cpuUsage":null,"ramUsage":0.0,"storageUsage":0.0}})"});
}

TEST_F(Statistics, AnythingButTrueDisablesAndEndsTheSampler) {
  const std::optional<json> disabling[] = {std::nullopt, json(nullptr), json{{"enabled", "true"}},
                                           json{{"enabled", 1}}, json{{"enabled", false}}};
  for (const auto& payload : disabling) {
    EXPECT_EQ(answer("setStatisticsEnabled", json{{"enabled", true}}), "null");
    ASSERT_TRUE(eventually([this] { return pauses.waiting() == 1; }));
    EXPECT_EQ(answer("setStatisticsEnabled", payload), "null");
    EXPECT_FALSE(enabled()) << (payload ? payload->dump() : "absent");
    pauses.pass_one();
    ASSERT_TRUE(eventually([this] { return !running(); }));
  }
  EXPECT_EQ(statistics_events().size(), std::size(disabling));
}

TEST_F(Statistics, EmitFailureRestartsAfterOnePeriod) {
  app.fail_emits("no window");
  EXPECT_EQ(answer("setStatisticsEnabled", json{{"enabled", true}}), "null");

  // The first sampler ended on the failed emit; its replacement waits one period before sampling.
  ASSERT_TRUE(eventually([this] { return pauses.waiting() == 1; }));
  EXPECT_TRUE(running());
  EXPECT_EQ(facts->cpu_readings(), 3u);  // the first sampler's two readings, the replacement's first
  EXPECT_TRUE(statistics_events().empty());

  app.fail_emits(std::nullopt);
  pauses.pass_one();
  ASSERT_TRUE(eventually([this] { return statistics_events().size() == 1; }));
}

}  // namespace
}  // namespace quavora::app
