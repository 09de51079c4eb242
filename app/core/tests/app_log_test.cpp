#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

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

// The log and its folder are the user's alone, also when an earlier version left them wider,
// and no line names an e-mail address.
TEST(AppLog, PrivateAndWithoutEmailAddresses) {
  const fs::path root = fs::temp_directory_path() / ("quavora-log-private-" + std::to_string(::getpid()));
  struct Case {
    const char* what;
    std::optional<fs::perms> folder, file;  // what exists before the append
    std::string before;
  };
  const Case cases[] = {
      {"nothing yet", std::nullopt, std::nullopt, ""},
      {"left open", fs::perms(0755), fs::perms(0644), "[0] INFO (bridge) earlier\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    testing::FakeApp app(AppPaths::under(root));
    const fs::path file = *log_file_path(app.paths());
    const fs::path shared = file.parent_path().parent_path();
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(0755));
    if (c.folder) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << c.before;
      fs::permissions(file, *c.file);
      fs::permissions(file.parent_path(), *c.folder);
    }
    const LogEntry entry{1, "info", "bridge", "Signed-in user: uid=Xy7kQ2 email=ana@example.com"};
    ASSERT_TRUE(append_log_entries(app, std::span(&entry, 1)));
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms(0755));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              c.before + "[1] INFO (bridge) Signed-in user: uid=Xy7kQ2 email=<email>\n");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace quavora::app
