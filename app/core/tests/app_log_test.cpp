#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/app_log.hpp"
#include "core/testing/fake_app.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;

TEST(AppLog, LineFormat) {
  struct Case {
    LogEntry entry;
    const char* line;
  };
  const Case cases[] = {
      {{1700000000123.4, "info", "bridge", "ready"}, "[1700000000123] INFO (bridge) ready\n"},
      {{1.5, "warning", "electron", "first\r\nsecond"}, "[2] WARNING (electron) first\n    second\n"},
      {{-1.5, "error", "quavora", "a\rb\n"}, "[-2] ERROR (quavora) ab\n    \n"},
      {{NAN, "info", "bridge", "x"}, "[0] INFO (bridge) x\n"},
      {{INFINITY, "info", "bridge", "x"}, "[0] INFO (bridge) x\n"},
      {{1e300, "info", "bridge", "x"}, "[9223372036854775807] INFO (bridge) x\n"},
      {{-1e300, "info", "bridge", "x"}, "[-9223372036854775808] INFO (bridge) x\n"},
      {{0, "info", "bridge", "] ) ("}, "[0] INFO (bridge) ] ) (\n"},
      {{0, "info", "bridge", "uid=Xy7kQ2 email=ana@example.com\nana@example.com"},
       "[0] INFO (bridge) uid=Xy7kQ2 email=<email>\n    <email>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_line(c.entry), c.line);
}

TEST(AppLog, AppendsAcceptedEntriesAndCreatesTheFile) {
  const fs::path root = fs::temp_directory_path() / ("quavora-log-" + std::to_string(::getpid()));
  testing::FakeApp app(AppPaths::under(root));
  const fs::path file = *log_file_path(app.paths());
  EXPECT_EQ(file.filename(), "quavora-live.log");

  ASSERT_TRUE(append_log_entries(app, {}));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);

  const std::vector<LogEntry> entries = {
      {1, "info", "bridge", "kept"},     {2, "warn", "bridge", "level warn"}, {3, "Error", "bridge", "case"},
      {4, "debug", "bridge", "debug"},   {5, "info", "engine", "source"},     {6, "warning", "quavora", "kept too"},
  };
  ASSERT_TRUE(append_log_entries(app, entries));
  ASSERT_TRUE(append_log_entries(app, std::span(entries).first(1)));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "[1] INFO (bridge) kept\n[6] WARNING (quavora) kept too\n[1] INFO (bridge) kept\n");

  testing::FakeApp broken(AppPaths::under(root));
  fs::remove_all(file.parent_path());
  std::ofstream(file.parent_path()) << "a file where the folder belongs";
  EXPECT_FALSE(append_log_entries(broken, entries));
  fs::remove_all(root);
}

}  // namespace
}  // namespace quavora::app
