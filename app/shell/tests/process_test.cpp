// quavora-live as a whole process on a virtual display, with folders of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/process.hpp"
#include "quavora/testsupport/pulse_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"
#include "x_windows.hpp"

namespace {

using quavora::testsupport::eventually;
using quavora::testsupport::remove_tree;

namespace fs = std::filesystem;

// Far beyond a start-up's time: only a broken run meets it.
constexpr auto kSafetyBound = std::chrono::seconds(60);

class Child {
 public:
  Child(const std::vector<std::string>& environment) {
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(QUAVORA_LIVE_EXE), nullptr};
    if (posix_spawn(&pid_, QUAVORA_LIVE_EXE, nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status once the process has ended; none while it runs.
  std::optional<int> poll() {
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Folders of its own below `root` and the display of this test.
std::vector<std::string> private_environment(const fs::path& root) {
  remove_tree(root);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> environment = {
      "HOME=" + (root / "home").string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(),
      "XDG_STATE_HOME=" + (root / "state").string(),
      "XDG_RUNTIME_DIR=" + (root / "run").string(),
      "QUAVORA_USER_DATA_DIR=" + (root / "user-data").string(),
      "SENTRY_DSN=",
  };
  for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH", "WEBKIT_DISABLE_COMPOSITING_MODE", "GDK_BACKEND",
                           "NO_AT_BRIDGE", "PULSE_SERVER", "PULSE_COOKIE"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

TEST(QuavoraLive, StartsOnceShowsItsWindowAndEndsCleanlyOnSigterm) {
  XWindows display;
  ASSERT_TRUE(display.open()) << "no display";
  const fs::path root = fs::temp_directory_path() / ("quavora-live-process-" + std::to_string(::getpid()));
  const std::vector<std::string> environment = private_environment(root);

  // The window comes back where it was left.
  const fs::path state = root / "config" / "com.quavora.realtime" / ".window-state.json";
  fs::create_directories(state.parent_path());
  const std::string placed =
      R"({"main":{"x":40,"y":30,"width":1000,"height":640,"maximized":false,"fullscreen":false}})";
  std::ofstream(state) << placed;

  Child first(environment);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] { return display.shown("Quavora Live") == 1 || first.poll(); }, kSafetyBound));
  ASSERT_FALSE(first.poll()) << "quavora-live ended at start-up";
  EXPECT_EQ(display.geometry("Quavora Live"), (XWindows::Geometry{40, 30, 1000, 640}));

  Child second(environment);
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(eventually([&] { return second.poll().has_value(); }, kSafetyBound));
  EXPECT_TRUE(WIFEXITED(*second.poll()) && WEXITSTATUS(*second.poll()) == 0);
  EXPECT_EQ(display.shown("Quavora Live"), 1);

  // A voice-reference copy made while it runs is gone after the exit.
  const fs::path refs = root / "run" / "quavora-live-refs";
  fs::create_directories(refs / "7");
  std::ofstream(refs / "7" / "reference.wav") << "RIFF";
  first.signal(SIGTERM);
  ASSERT_TRUE(eventually([&] { return first.poll().has_value(); }, kSafetyBound));
  EXPECT_TRUE(WIFEXITED(*first.poll()) && WEXITSTATUS(*first.poll()) == 0);
  EXPECT_FALSE(fs::exists(refs));
  std::ifstream saved(state);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), placed);
  EXPECT_FALSE(fs::exists(root / "run" / "quavora-live.sock"));
  remove_tree(root);
}

// From the moment the window maps until its page first paints, the window shows nothing lighter
// than the page's background below the toolkit's own menu bar: the first light pixels are the
// launch chrome's (its logo and spinner), a small part of the window, not a light window.
TEST(QuavoraLive, TheWindowIsThePagesColourFromItsFirstFrame) {
  XWindows display;
  ASSERT_TRUE(display.open()) << "no display";
  const fs::path root = fs::temp_directory_path() / ("quavora-live-frame-" + std::to_string(::getpid()));
  Child live(private_environment(root));
  ASSERT_TRUE(live.started());
  constexpr int kMenuStrip = 36;
  constexpr int kBackgroundSum = 13 + 14 + 18;  // #0d0e12
  constexpr int kLighter = 3 * 16;
  int frames = 0;
  std::optional<double> light_share;
  const bool painted = eventually(
      [&] {
        const auto frame = display.capture("Quavora Live");
        if (!frame) return live.poll().has_value();
        ++frames;
        std::size_t light = 0;
        std::size_t total = 0;
        for (int y = kMenuStrip; y < frame->height; ++y) {
          for (int x = 0; x < frame->width; ++x) {
            const std::uint8_t* pixel = &frame->rgb[(static_cast<std::size_t>(y) * frame->width + x) * 3];
            ++total;
            if (pixel[0] + pixel[1] + pixel[2] > kBackgroundSum + kLighter) ++light;
          }
        }
        if (light == 0) return false;
        light_share = static_cast<double>(light) / static_cast<double>(total);
        return true;
      },
      kSafetyBound);
  ASSERT_TRUE(painted && light_share) << "the page never painted (" << frames << " frames seen)";
  EXPECT_LT(*light_share, 0.05) << "a light frame after " << frames << " frames";
  live.signal(SIGTERM);
  ASSERT_TRUE(eventually([&] { return live.poll().has_value(); }, kSafetyBound));
  remove_tree(root);
}

// An application killed while the voice changer had made the virtual microphone the default input
// (the probe switches it as a run does, then is killed): the next launch puts the previous
// default back before its window shows, without a run.
TEST(QuavoraLive, KilledRunsMicrophoneIsBackBeforeTheNextWindowShows) {
  XWindows display;
  ASSERT_TRUE(display.open()) << "no display";
  auto server = quavora::testsupport::PulseServer::start(
      {quavora::testsupport::PulseServer::sine_source("desk", "Desk Mic", 440),
       quavora::testsupport::PulseServer::null_sink("Quavora_UID", "Voice Changer Output"),
       quavora::testsupport::PulseServer::remap_source("Quavora_2_UID", "Quavora Mic", "Quavora_UID.monitor")});
  if (!server) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(::quavora::testsupport::ServerKind::pulseaudio, server.error());
  ASSERT_TRUE((*server)->pactl({"set-default-source", "desk"}));
  const auto default_source = [&] { return (*server)->pactl({"get-default-source"}).value_or("?"); };

  const fs::path root = fs::temp_directory_path() / ("quavora-live-mic-" + std::to_string(::getpid()));
  std::vector<std::string> environment = private_environment(root);
  std::map<std::string, std::optional<std::string>> probe_env = (*server)->client_env();
  // This test's server, not the one of the executable's session.
  for (const auto& [name, value] : probe_env) {
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    if (value) environment.push_back(name + "=" + *value);
  }
  probe_env["QUAVORA_USER_DATA_DIR"] = (root / "user-data").string();
  {
    quavora::testsupport::ChildProcess probe(
        {.executable = ENGINE_CONTROL_PROBE, .args = {"--switch-microphone", (root / "probe").string()}, .env = probe_env});
    ASSERT_TRUE(probe.wait_for_stderr_line([](const std::string& line) { return line == "switched"; }, kSafetyBound))
        << probe.err();
    probe.send_signal(SIGKILL);
    ASSERT_TRUE(probe.wait(kSafetyBound));
  }
  EXPECT_EQ(default_source(), "Quavora_2_UID\n");
  const fs::path record = root / "user-data" / "default-microphone.json";
  ASSERT_TRUE(fs::exists(record));

  Child live(environment);
  ASSERT_TRUE(live.started());
  ASSERT_TRUE(eventually([&] { return display.shown("Quavora Live") == 1 || live.poll(); }, kSafetyBound));
  ASSERT_FALSE(live.poll()) << "quavora-live ended at start-up";
  EXPECT_EQ(default_source(), "desk\n");
  EXPECT_FALSE(fs::exists(record));
  live.signal(SIGTERM);
  ASSERT_TRUE(eventually([&] { return live.poll().has_value(); }, kSafetyBound));
  remove_tree(root);
}

}  // namespace
