// What quavora-live costs while nothing happens, and how fast it quits: the application and its
// WebKit processes on a virtual display, with folders of their own. Two launches: the first is
// measured with its window visible and idle, then quit with SIGTERM (time until the window is
// gone and until the process has ended); the second with its window closed (hidden to the tray,
// an XEmbed system tray the bench stands in for), then quit.
// CPU is the processes' user and system time over the measured span, in percent of one core.
//   app/shell/tests/with-display build/bin/quavora-bench-idle-window [--settle 5] [--seconds 10]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x_windows.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTitle = "Quavora Live";

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

// Parent and CPU ticks (user + system) of every process.
struct ProcessTicks {
  pid_t parent = 0;
  unsigned long long ticks = 0;
};

std::map<pid_t, ProcessTicks> all_processes() {
  std::map<pid_t, ProcessTicks> processes;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The command may hold blanks and parentheses: the fields start after the last ')'.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    ProcessTicks p;
    fields >> state >> p.parent;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    p.ticks = user + system;
    processes[std::stoi(name)] = p;
  }
  return processes;
}

// CPU ticks of `root` and every process below it.
unsigned long long tree_ticks(pid_t root) {
  const auto processes = all_processes();
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, p] : processes) {
      if (!tree.contains(pid) && tree.contains(p.parent)) grew = tree.insert(pid).second;
    }
  }
  unsigned long long ticks = 0;
  for (const pid_t pid : tree) {
    if (const auto found = processes.find(pid); found != processes.end()) ticks += found->second.ticks;
  }
  return ticks;
}

double cpu_percent(pid_t root, double seconds) {
  const unsigned long long before = tree_ticks(root);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const unsigned long long after = tree_ticks(root);
  return 100.0 * static_cast<double>(after - before) / (seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

class Live {
 public:
  Live(const fs::path& executable, const fs::path& root) {
    fs::remove_all(root);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> environment = {
        "HOME=" + (root / "home").string(),         "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
        "XDG_STATE_HOME=" + (root / "state").string(),   "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "SENTRY_DSN=",                              "QUAVORA_AUDIO=sim",
    };
    for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH", "WEBKIT_DISABLE_COMPOSITING_MODE", "GDK_BACKEND",
                             "NO_AT_BRIDGE"}) {
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) fail("cannot start " + program);
  }
  ~Live() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool ended() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ < 0;
  }

 private:
  pid_t pid_ = -1;
};

template <class Check>
bool wait_until(Check check, std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!check()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// SIGTERM; the seconds until the window was gone and until the process had ended.
std::pair<double, double> quit(Live& live, XWindows& display) {
  const auto begin = Clock::now();
  ::kill(live.pid(), SIGTERM);
  double hidden = -1;
  if (!wait_until(
          [&] {
            if (hidden < 0 && display.shown(kTitle) == 0) hidden = seconds_since(begin);
            return live.ended();
          },
          std::chrono::seconds(30))) {
    fail("quavora-live did not end within 30 s of SIGTERM");
  }
  return {hidden, seconds_since(begin)};
}

}  // namespace

int main(int argc, char** argv) {
  double settle = 5;
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--settle") settle = std::stod(argv[i + 1]);
    if (std::string(argv[i]) == "--seconds") seconds = std::stod(argv[i + 1]);
  }
  XWindows display;
  if (!display.open()) fail("no display: run it under app/shell/tests/with-display");
  const fs::path executable = fs::read_symlink("/proc/self/exe").parent_path() / "quavora-live";
  const fs::path root = fs::temp_directory_path() / ("quavora-bench-idle-" + std::to_string(::getpid()));

  double visible_cpu = 0, hidden_cpu = 0;
  std::pair<double, double> visible_quit, hidden_quit;
  {
    Live live(executable, root);
    if (!wait_until([&] { return display.shown(kTitle) == 1 || live.ended(); }, std::chrono::seconds(60)) ||
        live.ended()) {
      fail("quavora-live showed no window");
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    visible_cpu = cpu_percent(live.pid(), seconds);
    visible_quit = quit(live, display);
  }
  {
    Live live(executable, root);
    if (!wait_until([&] { return display.shown(kTitle) == 1 || live.ended(); }, std::chrono::seconds(60)) ||
        live.ended()) {
      fail("quavora-live showed no window");
    }
    if (!display.tray_with_an_icon()) fail("no tray panel docked the application's icon (is trayer installed?)");
    display.close(kTitle);
    if (!wait_until([&] { return display.shown(kTitle) == 0; }, std::chrono::seconds(10))) fail("the window stayed");
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    if (live.ended()) fail("quavora-live quit instead of hiding its window to the tray");
    hidden_cpu = cpu_percent(live.pid(), seconds);
    hidden_quit = quit(live, display);
  }
  fs::remove_all(root);
  std::printf("quavora-live and its WebKit processes, idle, %.0f s after %.0f s of settling:\n", seconds, settle);
  std::printf("  window visible  %5.1f %% of one core; SIGTERM: window gone after %.3f s, process ended after %.3f s\n",
              visible_cpu, visible_quit.first, visible_quit.second);
  std::printf("  window hidden   %5.1f %% of one core; SIGTERM: process ended after %.3f s\n", hidden_cpu,
              hidden_quit.second);
  return 0;
}
