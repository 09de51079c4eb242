#pragma once
// Facts about the machine for the application's system information and statistics: the
// processors, processor time, memory, disk space and the operating system. On Linux they come
// from /proc (cpuinfo, stat, meminfo, mounts), statvfs and uname.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::platform {

// Processor time since boot, in clock ticks, summed over all processors.
struct CpuTimes {
  std::uint64_t busy = 0;   // every state but idle and waiting for I/O
  std::uint64_t total = 0;
};

struct MemoryFacts {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;  // what can be handed out without swapping
};

struct DiskSpace {
  std::string device;
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;  // free to unprivileged users
};

struct OsFacts {
  std::string release;  // kernel release; empty when unknown
  std::string machine;  // hardware name ("x86_64"); empty when unknown
};

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // The brand of each processor the system lists, in its order; "" for one that names none.
  virtual std::vector<std::string> processor_brands() = 0;
  // None when the counters cannot be read.
  virtual std::optional<CpuTimes> cpu_times() = 0;
  // Zeros for what cannot be read.
  virtual MemoryFacts memory() = 0;
  // One entry per mounted disk device; mounts that cannot be measured are left out.
  virtual std::vector<DiskSpace> disks() = 0;
  virtual OsFacts os() = 0;
};

// The running system's facts. Each call reads afresh; any thread may call.
std::shared_ptr<SystemFacts> linux_system_facts();

// Processor usage in percent between two readings. Without an earlier reading, or when no time
// passed between them, the usage since boot. NaN when the later reading is missing or empty.
float cpu_usage_percent(const std::optional<CpuTimes>& earlier, const std::optional<CpuTimes>& later);

// Parsers of the kernel's texts.

// One entry per "processor" block of /proc/cpuinfo: its "model name", or "".
std::vector<std::string> parse_cpuinfo(std::string_view text);
// The "cpu" line of /proc/stat.
std::optional<CpuTimes> parse_proc_stat(std::string_view text);
// MemTotal and MemAvailable (MemFree on kernels without it) of /proc/meminfo, in bytes.
MemoryFacts parse_meminfo(std::string_view text);

struct MountEntry {
  std::string device;
  std::string mount_point;  // with the kernel's octal escapes decoded
  std::string fs_type;
  bool operator==(const MountEntry&) const = default;
};

// The lines of /proc/self/mounts.
std::vector<MountEntry> parse_mounts(std::string_view text);
// The mounts that hold disk space (block devices and ZFS datasets, not read-only images), the
// first mount of each device only: bind mounts and subvolumes of one device count once.
std::vector<MountEntry> disk_mounts(std::span<const MountEntry> mounts);

}  // namespace quavora::platform
