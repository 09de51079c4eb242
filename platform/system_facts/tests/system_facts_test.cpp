#include <gtest/gtest.h>

#include <cmath>

#include "quavora/platform/system_facts.hpp"

namespace quavora::platform {
namespace {

TEST(SystemFactsParse, CpuinfoListsEveryProcessorBlock) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> brands;
  } cases[] = {
      {"x86", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8650U\nflags\t\t: fpu\n\n"
              "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-8650U\n\n",
       {"Intel(R) Core(TM) i7-8650U", "Intel(R) Core(TM) i7-8650U"}},
      // Some ARM kernels name no model; the trailing board block is not a processor.
      {"no model name", "processor\t: 0\nBogoMIPS\t: 108.00\nCPU part\t: 0xd08\n\nprocessor\t: 1\nBogoMIPS\t: 108.00\n\n"
                        "Hardware\t: BCM2835\nModel\t\t: Raspberry Pi 4\n",
       {"", ""}},
      {"model name outside a processor block", "model name\t: stray\n\nprocessor\t: 0\n", {""}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cpuinfo(c.text), c.brands) << c.name;
}

TEST(SystemFactsParse, ProcStatCpuLine) {
  // user nice system idle iowait irq softirq steal guest guest_nice: guest is part of user.
  const auto times = parse_proc_stat("cpu  100 5 50 800 20 3 2 10 7 0\ncpu0 50 2 25 400 10 1 1 5 3 0\nintr 1 2\n");
  ASSERT_TRUE(times);
  EXPECT_EQ(times->busy, 170u);
  EXPECT_EQ(times->total, 990u);
  // An old kernel with four columns.
  const auto old = parse_proc_stat("cpu 10 0 10 80\n");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->busy, 20u);
  EXPECT_EQ(old->total, 100u);
  for (const char* bad : {"", "cpu0 1 2 3 4 5\n", "cpu 1 2 x 4 5\n", "cpu 1 2\n"}) {
    EXPECT_FALSE(parse_proc_stat(bad)) << bad;
  }
}

TEST(SystemFactsParse, CpuUsageFromDeltas) {
  using T = std::optional<CpuTimes>;
  const struct {
    const char* name;
    T earlier;
    T later;
    float percent;
  } cases[] = {
      {"delta", CpuTimes{100, 1000}, CpuTimes{130, 1200}, 15.0f},
      {"fully busy", CpuTimes{100, 1000}, CpuTimes{300, 1200}, 100.0f},
      {"no earlier reading: since boot", std::nullopt, CpuTimes{250, 1000}, 25.0f},
      {"no time passed: since boot", CpuTimes{250, 1000}, CpuTimes{250, 1000}, 25.0f},
      {"counters went back: since boot", CpuTimes{500, 5000}, CpuTimes{250, 1000}, 25.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(cpu_usage_percent(c.earlier, c.later), c.percent) << c.name;
  EXPECT_TRUE(std::isnan(cpu_usage_percent(CpuTimes{1, 10}, std::nullopt)));
  EXPECT_TRUE(std::isnan(cpu_usage_percent(std::nullopt, CpuTimes{0, 0})));
}

TEST(SystemFactsParse, Meminfo) {
  const auto memory = parse_meminfo("MemTotal:       16384000 kB\nMemFree:         1000000 kB\n"
                                    "MemAvailable:    8192000 kB\nBuffers:           82844 kB\n");
  EXPECT_EQ(memory.total_bytes, 16384000ull * 1024);
  EXPECT_EQ(memory.available_bytes, 8192000ull * 1024);
  EXPECT_EQ(parse_meminfo("MemTotal: 2048 kB\nMemFree: 1024 kB\n").available_bytes, 1024u * 1024);
  EXPECT_EQ(parse_meminfo("").total_bytes, 0u);
}

TEST(SystemFactsParse, MountsAreDecodedFilteredAndCountedOncePerDevice) {
  const auto mounts = parse_mounts(
      "proc /proc proc rw,relatime 0 0\n"
      "/dev/nvme0n1p2 / btrfs rw,subvol=/@ 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "/dev/nvme0n1p2 /home btrfs rw,subvol=/@home 0 0\n"
      "/dev/sdb1 /media/My\\040Disk ext4 rw 0 0\n"
      "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
      "tank/data /tank zfs rw 0 0\n"
      "short line\n");
  ASSERT_EQ(mounts.size(), 7u);
  EXPECT_EQ(mounts[4], (MountEntry{"/dev/sdb1", "/media/My Disk", "ext4"}));
  EXPECT_EQ(disk_mounts(mounts), (std::vector<MountEntry>{{"/dev/nvme0n1p2", "/", "btrfs"},
                                                          {"/dev/sdb1", "/media/My Disk", "ext4"},
                                                          {"tank/data", "/tank", "zfs"}}));
  EXPECT_TRUE(parse_mounts("").empty());
  EXPECT_TRUE(disk_mounts({}).empty());
}

TEST(SystemFactsLive, ValuesAreInRange) {
  const auto facts = linux_system_facts();
  const auto brands = facts->processor_brands();
  EXPECT_FALSE(brands.empty());

  const auto first = facts->cpu_times();
  const auto second = facts->cpu_times();
  ASSERT_TRUE(first && second);
  EXPECT_LE(first->busy, first->total);
  const float usage = cpu_usage_percent(first, second);
  EXPECT_GE(usage, 0.0f);
  EXPECT_LE(usage, 100.0f);

  const auto memory = facts->memory();
  EXPECT_GT(memory.total_bytes, 0u);
  EXPECT_LE(memory.available_bytes, memory.total_bytes);

  for (const auto& disk : facts->disks()) {
    EXPECT_TRUE(disk.mount_point.starts_with("/")) << disk.mount_point;
    EXPECT_LE(disk.available_bytes, disk.total_bytes) << disk.mount_point;
  }

  EXPECT_FALSE(facts->os().release.empty());
  EXPECT_FALSE(facts->os().machine.empty());
}

}  // namespace
}  // namespace quavora::platform
