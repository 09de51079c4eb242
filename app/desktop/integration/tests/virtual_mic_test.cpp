#include "desktop/integration/virtual_mic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/testing/fake_app.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kNoServer = "unix:/nonexistent/quavora/native";

void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string run_shell(const std::string& command) {
  auto out = shell_runner()->run(command);
  EXPECT_TRUE(out.has_value());
  return out ? out->out : std::string();
}

// An application whose folders sit below a root whose name needs every kind of quoting.
struct Install {
  testsupport::TempDir dir;
  fs::path root = dir.path() / "it's a \"quoted\" \\ folder $(touch pwned) `x`";
  testing::FakeApp app{AppPaths::under(root)};
  fs::path resources = root / "resources";
  fs::path description = resources / "virtual-mic/QuavoraVirtualMic.json";
  fs::path script = resources / "scripts/install_virtual_mic";
  VirtualMicOptions options{.audio_server = kNoServer, .runner = nullptr};

  void ship(const std::string& identifier, const std::string& script_body) {
    write(description, R"({"identifier": ")" + identifier + R"(", "version": " 1.2 "})");
    write(script, script_body, fs::perms(0755));
  }
};

TEST(VirtualMicQuoting, SurvivesTheShellUnchanged) {
  for (const std::string text : {"plain", "", "it's", "a \"b\" c", "back\\slash", "$(touch x) `y` $HOME",
                                 "'''", "line\nbreak", "trailing '"}) {
    EXPECT_EQ(run_shell("printf %s " + shell_single_quote(text)), text) << text;
  }
  EXPECT_EQ(shell_single_quote("a'b"), "'a'\\''b'");
  EXPECT_EQ(shell_single_quote("\xff"), "'\xef\xbf\xbd'");
}

TEST(VirtualMicInstall, RunsTheScriptWithTheDescriptionAndProduction) {
  Install install;
  // The script records its arguments one per line and says a restart is needed mid-output.
  install.ship("com.quavora.VirtualMic",
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
               "echo before; echo xxRESTART_REQUIREDxx; echo after\n");
  const auto answer = install_virtual_mic(install.app, install.options);
  EXPECT_EQ(answer, (nlohmann::ordered_json{{"ok", true}, {"restartRequired", true}}));
  EXPECT_EQ(read(install.script.parent_path() / "args"), install.description.string() + "\nproduction\n");
  EXPECT_FALSE(fs::exists(install.root / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(VirtualMicInstall, FailuresAnswerInsideTheResult) {
  struct Case {
    std::string name;
    std::string identifier;       // empty: nothing shipped
    std::optional<std::string> script;  // none: no script
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no description", "", "exit 0", "Bundled virtual microphone driver not found."},
      {"other identifier", "com.other.Mic", "exit 0", "The bundled virtual microphone has an unexpected identifier."},
      {"no script", "com.quavora.VirtualMic", std::nullopt, "Bundled virtual microphone installer not found."},
      {"silent failure", "com.quavora.VirtualMic", "exit 3", ""},
      {"trimmed error", "com.quavora.VirtualMic", "printf '  broke \\n' >&2; exit 1", "broke"},
      {"cancelled", "com.quavora.VirtualMic", "echo 'User canceled. (-128)' >&2; exit 1", "Installation cancelled."},
  };
  for (const auto& c : cases) {
    Install install;
    if (!c.identifier.empty()) install.ship(c.identifier, c.script.value_or(""));
    if (!c.script) fs::remove(install.script);
    EXPECT_EQ(install_virtual_mic(install.app, install.options),
              (nlohmann::ordered_json{{"ok", false}, {"error", c.error}}))
        << c.name;
  }
}

class CountingRunner final : public CommandRunner {
 public:
  explicit CountingRunner(bool raises) : raises_(raises) {}
  bool raises_rights() const override { return raises_; }
  std::expected<process::Output, std::string> run(const std::string&) override {
    ++runs;
    return process::Output{.status = {.code = 0, .signal = 0}, .out = {}, .err = {}, .timed_out = false};
  }
  int runs = 0;

 private:
  bool raises_;
};

TEST(VirtualMicInstall, RaisedRightsRunOnlyScriptsRootAloneCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other owners";
  Install install;
  install.ship("com.quavora.VirtualMic", "exit 0");
  fs::permissions(install.script.parent_path(), fs::perms(0755));
  EXPECT_TRUE(check_trusted_script(install.script).has_value());

  const auto runner = std::make_shared<CountingRunner>(true);
  install.options.runner = runner;
  fs::permissions(install.script, fs::perms(0775));  // group-writable script
  EXPECT_THAT(install_virtual_mic(install.app, install.options).value("error", ""), HasSubstr("must belong to root"));
  fs::permissions(install.script, fs::perms(0755));
  fs::permissions(install.script.parent_path(), fs::perms(0777));  // anyone may swap the script
  EXPECT_FALSE(check_trusted_script(install.script).has_value());
  fs::permissions(install.script.parent_path(), fs::perms(0755));
  ASSERT_EQ(::chown(install.script.c_str(), 65534, 65534), 0);  // another owner
  EXPECT_FALSE(check_trusted_script(install.script).has_value());
  EXPECT_EQ(runner->runs, 0);

  // The plain runner has the user's rights and needs no such check.
  auto plain = std::make_shared<CountingRunner>(false);
  install.options.runner = plain;
  EXPECT_EQ(install_virtual_mic(install.app, install.options).value("ok", false), true);
  EXPECT_EQ(plain->runs, 1);
}

TEST(VirtualMicStatus, NothingInstalledStillNamesTheDevices) {
  Install install;
  const auto status = get_virtual_mic_status(install.app, install.options);
  EXPECT_EQ(status.dump(),
            R"({"installed":false,"deviceName":null,"outputMatch":"Voice Changer Output",)"
            R"("outputMatchAliases":["Quavora Virtual Mic"],"micLabel":"Quavora Mic","installedVersion":null,)"
            R"("bundledVersion":null,"updateAvailable":false,"restartRequired":false})");

  // A shipped copy reports its version; with nothing installed no update is offered.
  install.ship("com.quavora.VirtualMic", "exit 0");
  const auto shipped = get_virtual_mic_status(install.app, install.options);
  EXPECT_EQ(shipped["bundledVersion"], "1.2");
  EXPECT_EQ(shipped["updateAvailable"], false);
}

TEST(VirtualMicStatus, UninstallWithNothingInstalledRunsNothing) {
  Install install;
  install.ship("com.quavora.VirtualMic", "exit 0");
  const auto runner = std::make_shared<CountingRunner>(false);
  install.options.runner = runner;
  EXPECT_EQ(uninstall_virtual_mic(install.app, install.options),
            (nlohmann::ordered_json{{"ok", true}, {"restartRequired", false}}));
  EXPECT_EQ(runner->runs, 0);
}

TEST(VirtualMicStatus, RestartMarkerCountsOnlySinceTheLastBoot) {
  testsupport::TempDir dir;
  const fs::path marker = dir.path() / "virtual-mic-restart-required";
  EXPECT_FALSE(virtual_mic_restart_required(marker));

  std::ifstream stat("/proc/stat");
  long long boot = 0;
  for (std::string word; stat >> word;) {
    if (word == "btime" && stat >> boot) break;
  }
  ASSERT_GT(boot, 0);
  write(marker, "");
  const auto touch = [&](long long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), times, 0), 0);
  };
  touch(boot - 1);
  EXPECT_FALSE(virtual_mic_restart_required(marker));
  touch(boot);
  EXPECT_TRUE(virtual_mic_restart_required(marker));
  touch(-5);
  EXPECT_TRUE(virtual_mic_restart_required(marker));
}

TEST(VirtualMicStatus, VersionsAreReadAsTexts) {
  testsupport::TempDir dir;
  write(dir.path() / "a.pa", "# Quavora virtual microphone\n# version  1.2.0 \nload-module x\n");
  EXPECT_EQ(read_drop_in_version(dir.path() / "a.pa"), "1.2.0");
  write(dir.path() / "b.pa", "load-module x\n");
  EXPECT_EQ(read_drop_in_version(dir.path() / "b.pa"), std::nullopt);
  write(dir.path() / "c.json", R"({"version": 1})");
  EXPECT_EQ(read_description_version(dir.path() / "c.json"), std::nullopt);
  write(dir.path() / "d.json", R"({"version": "1", "version": "2"})");
  EXPECT_EQ(read_description_version(dir.path() / "d.json"), std::nullopt);
}

}  // namespace
}  // namespace quavora::app
