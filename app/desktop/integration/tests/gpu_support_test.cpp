#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "core/dispatcher.hpp"
#include "core/testing/fake_app.hpp"
#include "desktop/integration/gpu_support.hpp"
#include "desktop/integration/integration_commands.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

using testing::page_call;

TEST(GpuSupport, ProbeSaysCpuAndReadsTheProcessorName) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> cpuinfo;  // none: no file
    std::string model;
  } cases[] = {
      {"first model name, trimmed",
       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz  \n"
       "processor\t: 1\nmodel name\t: Other\n",
       "Intel(R) Xeon(R) CPU @ 2.20GHz"},
      {"no model name line", "processor\t: 0\nFeatures\t: fp asimd\n", ""},
      {"invalid UTF-8 replaced", "model name\t: Chip \xff\n", "Chip \xef\xbf\xbd"},
      {"unreadable", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "cpuinfo";
    std::filesystem::remove(path);
    if (c.cpuinfo) std::ofstream(path) << *c.cpuinfo;
    const GpuSupport support = detect_gpu_support(path);
    EXPECT_EQ(gpu_support_json(support).dump(),
              nlohmann::ordered_json({{"status", "supported"}, {"reason", "cpu_only"}, {"vendor", "cpu"},
                                      {"dedicatedMemoryMb", nullptr}, {"model", c.model}})
                  .dump());
  }
}

TEST(GpuSupport, CommandAnswersEachProbeAndAFailedOneFallsBackIntoTheCache) {
  testsupport::TempDir dir;
  testing::FakeApp app(AppPaths::under(dir.path()));
  bool fail = false;
  CommandTable table;
  plug_integration_commands(table, {.gpu_probe = [&fail]() -> GpuSupport {
                                      if (fail) throw std::runtime_error("probe crashed");
                                      return {.status = "supported", .reason = "r", .vendor = "v", .model = "m"};
                                    }});
  Dispatcher dispatcher(app, std::move(table));
  const auto call = [&] {
    auto [request, answer] = page_call("get_gpu_support", "{}");
    EXPECT_TRUE(dispatcher.invoke(request));
    return std::get<Json>(answer->wait().value());
  };

  EXPECT_EQ(call()["model"], "m");
  EXPECT_EQ(lock_gpu_probe_cache().cached->reason, "r");

  fail = true;
  EXPECT_EQ(call().dump(), gpu_support_json(gpu_support_fallback()).dump());
  EXPECT_EQ(*lock_gpu_probe_cache().cached, gpu_support_fallback());
  EXPECT_EQ(gpu_support_json(gpu_support_fallback()).dump(),
            R"({"status":"unknown","reason":"check_failed","vendor":"none","dedicatedMemoryMb":null,"model":""})");
}

}  // namespace
}  // namespace quavora::app
