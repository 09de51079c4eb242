#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/desktop_files.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(DesktopFiles, ExecArgumentsAreQuotedAndEscaped) {
  const struct {
    std::string_view argument;
    std::string_view written;
  } cases[] = {
      {"/usr/bin/quavora-live", "/usr/bin/quavora-live"},
      {"/opt/Quavora Live/quavora-live", R"("/opt/Quavora Live/quavora-live")"},
      {"/opt/100%/q", "/opt/100%%/q"},
      // Inside quotes ", ` and $ take a backslash, and every backslash is doubled once more.
      {R"(/a "b"/$HOME/`c`)", R"("/a \\"b\\"/\\$HOME/\\`c\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.argument), c.written) << c.argument;
}

TEST(DesktopFiles, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  const fs::path root = fs::temp_directory_path() / ("quavora-autostart-" + std::to_string(::getpid()));
  const LaunchAtLogin login(root / "autostart", "/opt/Quavora Live/quavora-live");
  EXPECT_EQ(login.is_enabled(), false);
  ASSERT_TRUE(login.enable());
  EXPECT_EQ(login.is_enabled(), true);
  std::ifstream in(root / "autostart" / "quavora-live.desktop");
  const std::string entry(std::istreambuf_iterator<char>(in), {});
  EXPECT_THAT(entry, HasSubstr("[Desktop Entry]\nType=Application\nName=Quavora Live\n"));
  EXPECT_THAT(entry, HasSubstr("\nExec=\"/opt/Quavora Live/quavora-live\" --autostart\n"));
  ASSERT_TRUE(login.disable());
  EXPECT_EQ(login.is_enabled(), false);
  EXPECT_TRUE(login.disable());  // already off
  EXPECT_FALSE(LaunchAtLogin(root, "/bin/quavora\nlive").enable());
  fs::remove_all(root);
}

TEST(DesktopFiles, TheDeepLinkEntryHandsTheUrlToTheApplication) {
  const auto entry = deep_link_entry("/usr/bin/quavora-live", "quavora-live");
  ASSERT_TRUE(entry);
  EXPECT_THAT(*entry, HasSubstr("\nExec=/usr/bin/quavora-live %u\n"));
  EXPECT_THAT(*entry, HasSubstr("\nMimeType=x-scheme-handler/quavora-live;\n"));
}

}  // namespace
}  // namespace quavora::app::shell
