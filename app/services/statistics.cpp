#include "services/statistics.hpp"

#include <atomic>
#include <cmath>
#include <optional>

#include "core/app_handle.hpp"
#include "core/backend_events.hpp"
#include "core/managed_states.hpp"
#include "core/statistics_state.hpp"
#include "quavora/common/named_thread.hpp"

namespace quavora::app {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;
using Clock = std::chrono::steady_clock;

nlohmann::ordered_json finite_or_null(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

std::expected<void, std::string> start_sampler(AppHandle& app, const StatisticsSampler& sampler, Flag enabled,
                                               Flag running, bool wait_first);

// The sampler thread. After an emit failure with statistics still wanted, the next sampler waits
// one period before its first sample, so a delivery failure that persists costs one thread per
// period instead of a busy loop.
void run_sampler(AppHandle& app, StatisticsSampler sampler, Flag enabled, Flag running, bool wait_first) {
  platform::SystemFacts& facts = *sampler.facts;
  std::optional<platform::CpuTimes> cpu = facts.cpu_times();
  std::optional<Clock::time_point> listed_at;
  double storage = 0;
  bool emit_failed = false;

  if (wait_first) sampler.sleep(sampler.limits.period);
  while (enabled->load()) {
    const auto cpu_now = facts.cpu_times();
    const float cpu_percent = platform::cpu_usage_percent(cpu, cpu_now);
    cpu = cpu_now;
    const auto memory = facts.memory();
    const auto now = Clock::now();
    if (!listed_at || now - *listed_at >= sampler.limits.disk_listing_interval) {
      std::uint64_t total = 0;
      std::uint64_t available = 0;
      for (const auto& disk : facts.disks()) {
        total += disk.total_bytes;
        available += disk.available_bytes;
      }
      storage = total > 0 ? 1.0 - static_cast<double>(available) / static_cast<double>(total) : 0.0;
      listed_at = now;
    }
    const double ram = memory.total_bytes > 0 ? 1.0 - static_cast<double>(memory.available_bytes) /
                                                          static_cast<double>(memory.total_bytes)
                                              : 0.0;
    nlohmann::ordered_json statistics = nlohmann::ordered_json::object();
    statistics["cpuUsage"] = finite_or_null(static_cast<double>(cpu_percent) / 100.0);
    statistics["ramUsage"] = finite_or_null(ram);
    statistics["storageUsage"] = finite_or_null(storage);
    if (!emit_backend_event(app, "statistics", std::move(statistics))) {
      emit_failed = true;
      break;
    }
    sampler.sleep(sampler.limits.period);
  }

  running->store(false);
  // Enabled again while this sampler was ending, or ended by a failed emit: hand over to a fresh
  // sampler. Nothing waits for the outcome of this start.
  if (enabled->load()) (void)start_sampler(app, sampler, enabled, running, emit_failed);
}

std::expected<void, std::string> start_sampler(AppHandle& app, const StatisticsSampler& sampler, Flag enabled,
                                               Flag running, bool wait_first) {
  if (running->exchange(true)) return {};
  auto thread = NamedThread::spawn("quavora-statistics", [&app, sampler, enabled, running, wait_first] {
    run_sampler(app, sampler, enabled, running, wait_first);
  });
  if (!thread) {
    running->store(false);
    return std::unexpected(thread.error());
  }
  thread->detach();
  return {};
}

}  // namespace

std::expected<void, std::string> set_statistics_enabled(AppHandle& app, const StatisticsSampler& sampler,
                                                        bool enabled) {
  const StatisticsState& state = *app.states().statistics;
  state.enabled->store(enabled);
  if (!enabled) return {};
  return start_sampler(app, sampler, state.enabled, state.running, false);
}

}  // namespace quavora::app
