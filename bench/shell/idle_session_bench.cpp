// What quavora-live costs while nothing happens after a first session: quavora-live-test on a
// private PulseAudio server with the product-service stand-ins (the real-application harness),
// the seed account signed in and onboarded (the voice test starts the engine, the voice is off
// afterwards), the voice library shown. CPU of every process below the application, by process,
// over the measured span after some settling: window visible, then closed to the tray (hidden; an
// XEmbed system tray the bench stands in for). After each span, the audio streams those processes
// hold (none is wanted: the voice is off).
// Short-lived children count through their parent's reaped-children time.
//   app/shell/tests/with-display build/bin/quavora-bench-idle-session [--settle 10] [--seconds 30]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_steps.hpp"
#include "x_windows.hpp"

namespace quavora::app::live_test {
namespace {

namespace fs = std::filesystem;

double g_settle = 10;
double g_seconds = 30;

struct Process {
  pid_t parent = 0;
  std::string name;
  unsigned long long ticks = 0;  // user + system, own and of reaped children
};

std::map<pid_t, Process> all_processes() {
  std::map<pid_t, Process> processes;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    Process p;
    p.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 2));
    std::string state, skip;
    fields >> state >> p.parent;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    unsigned long long user = 0, system = 0, child_user = 0, child_system = 0;
    fields >> user >> system >> child_user >> child_system;
    p.ticks = user + system + child_user + child_system;
    processes[std::stoi(name)] = p;
  }
  return processes;
}

// `root` and every process below it.
std::map<pid_t, Process> tree(pid_t root) {
  auto processes = all_processes();
  std::set<pid_t> members{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, p] : processes) {
      if (!members.contains(pid) && members.contains(p.parent)) grew = members.insert(pid).second;
    }
  }
  std::erase_if(processes, [&](const auto& entry) { return !members.contains(entry.first); });
  return processes;
}

// Percent of one core by process name (a process alive at both ends of the span).
std::map<std::string, double> cpu_by_process(pid_t root, double seconds) {
  const auto before = tree(root);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = tree(root);
  std::map<std::string, double> shares;
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& [pid, p] : after) {
    const auto earlier = before.find(pid);
    if (earlier == before.end() || earlier->second.name != p.name) continue;
    shares[p.name] += 100.0 * static_cast<double>(p.ticks - earlier->second.ticks) * tick / seconds;
  }
  return shares;
}

void print(const char* title, const std::map<std::string, double>& shares) {
  double total = 0;
  std::printf("%s (%.0f s after %.0f s of settling), %% of one core:\n", title, g_seconds, g_settle);
  for (const auto& [name, share] : shares) {
    std::printf("  %-18s %6.2f\n", name.c_str(), share);
    total += share;
  }
  std::printf("  %-18s %6.2f\n", "all", total);
  std::fflush(stdout);
}

// The recording streams (source outputs) and playback streams (sink inputs) that `root` and the
// processes below it hold on the audio server.
void print_streams(testsupport::PulseServer& audio, pid_t root) {
  const auto members = tree(root);
  std::vector<std::string> found;
  for (const char* kind : {"source-outputs", "sink-inputs"}) {
    const auto listing = audio.pactl({"list", kind});
    if (!listing) {
      found.push_back(std::string("pactl list ") + kind + " failed: " + listing.error());
      continue;
    }
    std::istringstream lines(*listing);
    std::string head, source;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != '\t' && line[0] != ' ') head = line;
      const auto at = line.find("application.process.id = \"");
      if (at == std::string::npos) continue;
      const pid_t pid = std::atoi(line.c_str() + at + 26);
      if (members.contains(pid)) found.push_back(head + " of " + members.at(pid).name + " (" + std::to_string(pid) + ")");
    }
  }
  std::printf("  streams held: %s\n", found.empty() ? "none" : "");
  for (const auto& line : found) std::printf("    %s\n", line.c_str());
  std::fflush(stdout);
}

class IdleSession : public AppSteps {};

TEST_F(IdleSession, SignsInAndOnboards) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(onboard());
}

TEST_F(IdleSession, MeasuresVisibleAndHidden) {
  ASSERT_EQ(live().engine_processes().size(), 1u) << "the voice test left no engine running";
  std::this_thread::sleep_for(std::chrono::duration<double>(g_settle));
  print("window visible, voice off", cpu_by_process(live().app_pid(), g_seconds));
  print_streams(live().audio(), live().app_pid());

  XWindows windows;
  ASSERT_TRUE(windows.open());
  // Closing hides the window only where a system tray is; without one it quits.
  ASSERT_TRUE(windows.tray_with_an_icon()) << "no tray panel docked the application's icon (is trayer installed?)";
  windows.close("Quavora Live");
  for (int i = 0; i < 500 && windows.shown("Quavora Live") > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(windows.shown("Quavora Live"), 0) << "the window stayed";
  std::this_thread::sleep_for(std::chrono::duration<double>(g_settle));
  // An application that quit has left no WebKit processes below it.
  ASSERT_GT(tree(live().app_pid()).size(), 1u) << "quavora-live quit instead of hiding its window to the tray";
  print("window hidden, voice off", cpu_by_process(live().app_pid(), g_seconds));
  print_streams(live().audio(), live().app_pid());
}

}  // namespace
}  // namespace quavora::app::live_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--settle") quavora::app::live_test::g_settle = std::stod(argv[i + 1]);
    if (std::string(argv[i]) == "--seconds") quavora::app::live_test::g_seconds = std::stod(argv[i + 1]);
  }
  return RUN_ALL_TESTS();
}
