#pragma once
// The statistics sampler: while the pages want it, one background thread emits the processors',
// memory's and disks' usage as the backend event "statistics", the first sample at once and
// then one every period.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "quavora/platform/system_facts.hpp"

namespace quavora::app {

class AppHandle;

struct StatisticsLimits {
  std::chrono::milliseconds period{2000};
  // The disks are listed again at most this often; samples in between reuse the last figure.
  std::chrono::milliseconds disk_listing_interval{15'000};
};

struct StatisticsSampler {
  std::shared_ptr<platform::SystemFacts> facts = platform::linux_system_facts();
  StatisticsLimits limits;
  // How the sampler waits between samples.
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
};

// Records the pages' wish in the statistics state and, when it is true and no sampler runs,
// starts one (at most one samples at a time). A disabled sampler ends within one period. The
// error is the system's text when the thread cannot start; a later enable tries again.
std::expected<void, std::string> set_statistics_enabled(AppHandle& app, const StatisticsSampler& sampler,
                                                        bool enabled);

}  // namespace quavora::app
