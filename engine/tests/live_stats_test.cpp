#include "audio/live_stats.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quavora::engine {
namespace {

using json_out::Json;

LiveStats running_record() {
  LiveStats s = new_live_status("low-latency", std::nullopt);
  s.state = "running";
  s.error = "device \"Mic\" lost\n";
  s.started_at = 1765960000.25;
  s.rtf = 0.4;
  s.instant_rtf = std::numeric_limits<double>::quiet_NaN();
  s.adjustments = 3;
  s.last_adjustment = LastAdjustment{.from_ms = 160, .to_ms = 120, .rtf = 0.5, .at = 12.0};
  s.reference_id = "ref-\xc3\xa9";
  s.chunks = std::numeric_limits<std::uint64_t>::max();
  s.measured_latency_ms = 41.0;
  s.monitor_device = "Headphones \\ USB";
  s.effect_id = "robot";
  s.effect_name = "Robot";
  s.lavasr_active = false;
  return s;
}

// The document is in dump()'s form (members in byte order, its number forms) and holds the
// record, with the extra members among its own.
TEST(LiveStatus, TextIsTheDocumentInDumpForm) {
  struct Case {
    const char* name;
    LiveStats stats;
  } cases[] = {{"idle", new_live_status("adaptive", std::nullopt)}, {"running", running_record()}};
  const json_out::RawMember extra[] = {{"native", "true"}, {"ok", "true"}, {"status", R"("ready")"}};
  for (const auto& c : cases) {
    const std::string text = live_status_text(c.stats, extra);
    const Json doc = Json::parse(text);
    EXPECT_EQ(json_out::dump(doc), text) << c.name;
    EXPECT_EQ(doc.size(), 29u + 3u) << c.name;
    EXPECT_EQ(doc["ok"], true) << c.name;
    EXPECT_EQ(doc["status"], "ready") << c.name;
    EXPECT_EQ(doc["state"], c.stats.state) << c.name;
    EXPECT_EQ(doc["qualityMode"], c.stats.quality_mode) << c.name;
    EXPECT_EQ(doc["defaults"]["futureMs"], c.stats.defaults.future_ms) << c.name;
  }
  const Json running = Json::parse(live_status_text(running_record()));
  EXPECT_EQ(running.size(), 29u);
  EXPECT_EQ(running["error"], "device \"Mic\" lost\n");
  EXPECT_EQ(running["instantRtf"], nullptr);
  EXPECT_EQ(running["lastAdjustment"], Json::parse(R"({"at":12.0,"fromMs":160,"rtf":0.5,"toMs":120})"));
  EXPECT_EQ(running["chunks"], std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(running["referenceId"], "ref-\xc3\xa9");
  EXPECT_EQ(running["monitorDevice"], "Headphones \\ USB");
  EXPECT_EQ(running["lavasrActive"], false);
  EXPECT_EQ(running["measuredQueueMs"], nullptr);
}

}  // namespace
}  // namespace quavora::engine
