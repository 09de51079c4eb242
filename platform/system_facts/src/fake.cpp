#include "quavora/platform/system_facts_fake.hpp"

namespace quavora::platform {

void FakeSystemFacts::set(Values values) {
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
}

FakeSystemFacts::Values FakeSystemFacts::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::size_t FakeSystemFacts::cpu_readings() const {
  std::lock_guard lock(mutex_);
  return cpu_readings_;
}

std::size_t FakeSystemFacts::disk_listings() const {
  std::lock_guard lock(mutex_);
  return disk_listings_;
}

std::vector<std::string> FakeSystemFacts::processor_brands() {
  std::lock_guard lock(mutex_);
  return values_.processor_brands;
}

std::optional<CpuTimes> FakeSystemFacts::cpu_times() {
  std::lock_guard lock(mutex_);
  ++cpu_readings_;
  return values_.cpu_times;
}

MemoryFacts FakeSystemFacts::memory() {
  std::lock_guard lock(mutex_);
  return values_.memory;
}

std::vector<DiskSpace> FakeSystemFacts::disks() {
  std::lock_guard lock(mutex_);
  ++disk_listings_;
  return values_.disks;
}

OsFacts FakeSystemFacts::os() {
  std::lock_guard lock(mutex_);
  return values_.os;
}

}  // namespace quavora::platform
