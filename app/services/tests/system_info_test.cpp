#include <gtest/gtest.h>

#include "quavora/platform/system_facts_fake.hpp"
#include "services/system_info.hpp"

namespace quavora::app {
namespace {

using platform::FakeSystemFacts;

TEST(SystemInfo, StaticDataTruncatesItsUnits) {
  const struct {
    const char* name;
    FakeSystemFacts::Values values;
    std::string answer;
  } cases[] = {
      {"16 GiB and 494 GB over two disks",
       {.processor_brands = {"AMD Ryzen 7 7840U", "AMD Ryzen 7 7840U"},
        .memory = {.total_bytes = 17'179'869'184},
        .disks = {{"/dev/nvme0n1p2", "/", 400'000'000'000, 1}, {"/dev/sda1", "/data", 94'384'795'648, 1}}},
       R"({"totalStorage":494,"cpuModel":"AMD Ryzen 7 7840U","totalMemoryGB":16})"},
      {"one byte short of 16 GiB", {.processor_brands = {"X"}, .memory = {.total_bytes = 17'179'869'183}},
       R"({"totalStorage":0,"cpuModel":"X","totalMemoryGB":15})"},
      {"no facts", {}, R"({"totalStorage":0,"cpuModel":"unknown","totalMemoryGB":0})"},
      {"a processor without a brand", {.processor_brands = {""}},
       R"({"totalStorage":0,"cpuModel":"unknown","totalMemoryGB":0})"},
  };
  for (const auto& c : cases) {
    FakeSystemFacts facts(c.values);
    EXPECT_EQ(static_data(facts).dump(), c.answer) << c.name;
  }
}

TEST(SystemInfo, TwoLinesNameThisPlatform) {
  const struct {
    const char* name;
    FakeSystemFacts::Values values;
    std::string system;
    std::string gpu;
  } cases[] = {
      {"known facts",
       {.processor_brands = std::vector<std::string>(8, "AMD Ryzen 7 7840U"),
        .memory = {.total_bytes = 17'179'869'184, .available_bytes = 6'764'573'492},
        .os = {"6.1.0-18-amd64", "x86_64"}},
       "System: Linux 6.1.0-18-amd64 (x86_64), CPU: AMD Ryzen 7 7840U (8 cores), RAM: 6.3/16.0 GB free, App: v2.12.2",
       "GPU: none used, the engine runs on the CPU (AMD Ryzen 7 7840U)"},
      {"nothing known", {},
       "System: Linux unknown (unknown), CPU: unknown (0 cores), RAM: 0.0/0.0 GB free, App: v2.12.2",
       "GPU: none used, the engine runs on the CPU (unknown)"},
      {"a release that is not UTF-8", {.processor_brands = {"X"}, .os = {"6.1\xff", "aarch64"}},
       "System: Linux unknown (aarch64), CPU: X (1 cores), RAM: 0.0/0.0 GB free, App: v2.12.2",
       "GPU: none used, the engine runs on the CPU (X)"},
  };
  for (const auto& c : cases) {
    FakeSystemFacts facts(c.values);
    const auto info = system_info(facts, "2.12.2");
    ASSERT_EQ(info.size(), 2u) << c.name;
    EXPECT_EQ(info[0], c.system) << c.name;
    EXPECT_EQ(info[1], c.gpu) << c.name;
  }
}

}  // namespace
}  // namespace quavora::app
