#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "quavora/platform/system_facts.hpp"

namespace quavora::platform {
namespace {

// The whole text of a /proc file (their sizes read as 0, so read to the end); none when it
// cannot be opened.
std::optional<std::string> read_text(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return std::move(text).str();
}

class LinuxSystemFacts final : public SystemFacts {
 public:
  std::vector<std::string> processor_brands() override {
    const auto text = read_text("/proc/cpuinfo");
    return text ? parse_cpuinfo(*text) : std::vector<std::string>{};
  }

  std::optional<CpuTimes> cpu_times() override {
    const auto text = read_text("/proc/stat");
    return text ? parse_proc_stat(*text) : std::nullopt;
  }

  MemoryFacts memory() override {
    const auto text = read_text("/proc/meminfo");
    return text ? parse_meminfo(*text) : MemoryFacts{};
  }

  std::vector<DiskSpace> disks() override {
    const auto text = read_text("/proc/self/mounts");
    if (!text) return {};
    const auto mounts = parse_mounts(*text);
    std::vector<DiskSpace> disks;
    for (const auto& mount : disk_mounts(mounts)) {
      struct statvfs space {};
      if (::statvfs(mount.mount_point.c_str(), &space) != 0) continue;
      const std::uint64_t unit = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
      disks.push_back({mount.device, mount.mount_point, std::uint64_t{space.f_blocks} * unit,
                       std::uint64_t{space.f_bavail} * unit});
    }
    return disks;
  }

  OsFacts os() override {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    return {names.release, names.machine};
  }
};

}  // namespace

std::shared_ptr<SystemFacts> linux_system_facts() { return std::make_shared<LinuxSystemFacts>(); }

}  // namespace quavora::platform
