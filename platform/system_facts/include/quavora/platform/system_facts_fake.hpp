#pragma once
// System facts for tests: values the test sets, and how often each was read.
#include <cstddef>
#include <mutex>

#include "quavora/platform/system_facts.hpp"

namespace quavora::platform {

class FakeSystemFacts final : public SystemFacts {
 public:
  struct Values {
    std::vector<std::string> processor_brands;
    std::optional<CpuTimes> cpu_times;
    MemoryFacts memory;
    std::vector<DiskSpace> disks;
    OsFacts os;
  };

  explicit FakeSystemFacts(Values values = {}) : values_(std::move(values)) {}

  void set(Values values);
  Values values() const;
  std::size_t cpu_readings() const;
  std::size_t disk_listings() const;

  std::vector<std::string> processor_brands() override;
  std::optional<CpuTimes> cpu_times() override;
  MemoryFacts memory() override;
  std::vector<DiskSpace> disks() override;
  OsFacts os() override;

 private:
  mutable std::mutex mutex_;
  Values values_;
  std::size_t cpu_readings_ = 0;
  std::size_t disk_listings_ = 0;
};

}  // namespace quavora::platform
