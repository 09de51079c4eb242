#include <gtest/gtest.h>

#include "core/measurement.hpp"
#include "desktop/integration/report_hooks.hpp"

namespace quavora::app {
namespace {

using namespace std::chrono_literals;

class ReportHooks : public ::testing::Test {
 protected:
  ~ReportHooks() override { set_context(std::nullopt); }

  static void set_context(std::optional<HardwareContext> context) {
    auto measurement = lock_measurement_state();
    measurement.state.hardware_context = std::move(context);
  }

  // Captures one report through the hook and returns it as sent.
  ReportEvent capture(std::optional<ReportUser> user = std::nullopt) {
    auto transport = std::make_unique<RecordingTransport>();
    RecordingTransport* sent = transport.get();
    ReporterOptions options;
    options.dsn = *parse_dsn("https://key@reports.example/1");
    options.before_send.push_back([user](ReportEvent event) -> std::optional<ReportEvent> {
      event.user = user;
      return event;
    });
    options.before_send.push_back(report_hook("install-1"));
    ErrorReporter reporter(std::move(options), std::move(transport));
    reporter.capture_message("failure", ReportLevel::error);
    const auto events = sent->events();
    EXPECT_EQ(events.size(), 1u);
    return events.at(0);
  }
};

TEST_F(ReportHooks, InstallationIdFillsOnlyAMissingUserId) {
  EXPECT_EQ(capture().user->id, "install-1");
  EXPECT_EQ(capture(ReportUser{}).user->id, "install-1");
  EXPECT_EQ(capture(ReportUser{.id = "someone"}).user->id, "someone");
  EXPECT_EQ(capture().tag("gpu.status"), nullptr);  // no hardware context yet: no GPU tags
}

TEST_F(ReportHooks, HardwareContextBecomesSanitisedTagsOfLaterReports) {
  set_context(HardwareContext{.status = "supported",
                              .reason = std::string(40, 'r'),
                              .vendor = "Advanced Micro-Devices (AMD) Inc.",
                              .vram_bucket = "",
                              .overridden = true});
  auto event = capture();
  const std::pair<const char*, std::string> expected[] = {
      {"gpu.status", "supported"},
      {"gpu.reason", std::string(32, 'r')},
      {"gpu.vendor", "AdvancedMicroDevicesAMDInc"},
      {"gpu.vram", ""},
      {"gpu.override", "true"},
  };
  for (const auto& [name, value] : expected) {
    ASSERT_NE(event.tag(name), nullptr) << name;
    EXPECT_EQ(*event.tag(name), value) << name;
  }

  set_context(HardwareContext{.status = "limited", .vram_bucket = "2_4gb", .overridden = false});
  event = capture();
  EXPECT_EQ(*event.tag("gpu.status"), "limited");
  EXPECT_EQ(*event.tag("gpu.vram"), "2_4gb");
  EXPECT_EQ(*event.tag("gpu.override"), "false");
}

TEST(SanitizeTagValue, KeepsLettersDigitsUnderscoresUpTo32) {
  EXPECT_EQ(sanitize_tag_value("under_2gb"), "under_2gb");
  EXPECT_EQ(sanitize_tag_value("Gr\xc3\xa4" "fik-Karte 8 GB!"), "GrfikKarte8GB");
  EXPECT_EQ(sanitize_tag_value(std::string(20, '-') + std::string(40, 'x')), std::string(32, 'x'));
}

// Records what the panic hook asks of the transport; its queue never empties.
class StuckTransport final : public ReportTransport {
 public:
  explicit StuckTransport(std::vector<std::string>& log) : log_(log) {}
  void send(ReportEvent) override {}
  bool flush(std::chrono::milliseconds timeout) override {
    log_.push_back("flush " + std::to_string(timeout.count()));
    return false;
  }

 private:
  std::vector<std::string>& log_;
};

TEST(PanicHook, ReportsFirstThenFlushesForAtMostTwoSeconds) {
  std::vector<std::string> log;
  ReporterOptions options;
  options.dsn = *parse_dsn("https://key@reports.example/1");
  ErrorReporter reporter(std::move(options), std::make_unique<StuckTransport>(log));

  run_panic_hook([&] { log.push_back("report"); }, &reporter);
  EXPECT_EQ(log, (std::vector<std::string>{"report", "flush 2000"}));

  log.clear();
  run_panic_hook([&] { log.push_back("report"); }, nullptr);  // no client bound
  EXPECT_EQ(log, (std::vector<std::string>{"report"}));
}

}  // namespace
}  // namespace quavora::app
