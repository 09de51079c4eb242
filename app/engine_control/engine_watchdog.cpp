#include "engine_control/engine_watchdog.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/app_log.hpp"
#include "engine_control/default_microphone.hpp"
#include "quavora/common/time.hpp"
#include "quavora/platform/process.hpp"

extern char** environ;

namespace quavora::app {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Where the kernel has no pidfds, the parent is looked at this often instead.
constexpr milliseconds kParentCheckWithoutPidfd{500};

void complain(const std::string& text) {
  const std::string line = std::string(kWatchdogProgram) + ": " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

int wait_ms(milliseconds wait) {
  return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 60'000));
}

bool ready(int fd, milliseconds wait) {
  pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, wait_ms(wait)) > 0;
}

// The exit status a shell would report for the engine: its exit code, or 128 plus its signal.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

class Watchdog {
 public:
  Watchdog(const WatchdogCommand& command, const WatchdogLimits& limits) : command_(command), limits_(limits) {}

  int run() {
    process::ignore_sigpipe();
    sigset_t mask;
    sigemptyset(&mask);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&mask, s);
    // Blocked before the engine exists, so none of them is lost; read from the signalfd.
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &mask, &before);
    signals_ = process::UniqueFd(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_) {
      complain(std::string("no signal descriptor: ") + std::strerror(errno));
      return 1;
    }
    parent_ = process::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, command_.parent, 0)));
    // Looked at once the pidfd is open: while PARENT_PID is still our parent, the pidfd is its. A
    // parent that ended before (its pid perhaps reused since) is no longer our parent.
    const bool parent_gone_already = ::getppid() != command_.parent;

    if (!start_engine(before)) return 127;
    if (parent_gone_already) return on_parent_end();

    for (;;) {
      pollfd entries[2] = {{.fd = signals_.get(), .events = POLLIN, .revents = 0},
                           {.fd = parent_ ? parent_.get() : -1, .events = POLLIN, .revents = 0}};
      const int polled = ::poll(entries, 2, parent_ ? -1 : wait_ms(kParentCheckWithoutPidfd));
      if (polled < 0 && errno != EINTR) {
        complain(std::string("cannot wait: ") + std::strerror(errno));
        stop_engine(parent_gone(milliseconds(0)));
        return 1;
      }
      if ((entries[1].revents != 0) || (!parent_ && ::getppid() != command_.parent)) return on_parent_end();
      if ((entries[0].revents & POLLIN) == 0) continue;
      signalfd_siginfo info{};
      while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) {
          stop_engine(parent_gone(milliseconds(0)));
          return 128 + static_cast<int>(info.ssi_signo);
        }
      }
      int raw = 0;
      if (reap(false, raw)) {
        if (ended_with_parent()) restore_microphone();
        return status_of(raw);
      }
    }
  }

 private:
  bool start_engine(const sigset_t& mask) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& arg : command_.engine) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&engine_, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed == 0) return true;
    complain("could not start " + command_.engine.front() + ": " + std::strerror(failed));
    return false;
  }

  // Reaps the engine once it has ended (waiting for that when `block`); the raw status in `raw`.
  bool reap(bool block, int& raw) {
    for (;;) {
      const pid_t done = ::waitpid(engine_, &raw, block ? 0 : WNOHANG);
      if (done == engine_) return true;
      if (done == 0) return false;
      if (errno != EINTR) return true;  // not our child any more: nothing to wait for
    }
  }

  // SIGTERM, then SIGKILL once the stop wait has passed; the engine is reaped. The microphone is
  // put back while the engine stops when the application is gone already, or after the stop when
  // it went meanwhile.
  void stop_engine(bool parent_ended) {
    ::kill(engine_, SIGTERM);
    const auto deadline = Clock::now() + limits_.engine_stop_wait;
    if (parent_ended) restore_microphone();
    finish_stop(deadline);
    if (!parent_ended && parent_gone(milliseconds(0))) restore_microphone();
  }

  void finish_stop(Clock::time_point deadline) {
    int raw = 0;
    while (!reap(false, raw)) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left <= milliseconds(0)) {
        ::kill(engine_, SIGKILL);
        reap(true, raw);
        return;
      }
      // A SIGCHLD (or another stop signal, which changes nothing now) ends the nap early.
      if (ready(signals_.get(), left + milliseconds(1))) {
        signalfd_siginfo info{};
        while (::read(signals_.get(), &info, sizeof info) > 0) {
        }
      }
    }
  }

  // The application ended: its engine is stopped and the microphone put back.
  int on_parent_end() {
    stop_engine(true);
    return 0;
  }

  bool parent_gone(milliseconds wait) {
    if (::getppid() != command_.parent) return true;
    if (parent_) return ready(parent_.get(), wait);
    std::this_thread::sleep_for(wait);
    return ::getppid() != command_.parent;
  }

  // Whether the engine ended because the application did, when a microphone switch may wait to
  // be undone: its standard input (the application's lifetime pipe, shared with the engine) has
  // no writer left, and the application's end follows.
  bool ended_with_parent() {
    std::error_code error;
    if (command_.microphone_record.empty() || !std::filesystem::exists(command_.microphone_record, error)) return false;
    if (parent_gone(milliseconds(0))) return true;
    pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    if (::poll(&input, 1, 0) <= 0 || (input.revents & POLLHUP) == 0) return false;
    return parent_gone(limits_.parent_exit_grace);
  }

  void restore_microphone() {
    if (command_.microphone_record.empty()) return;
    restore_recorded_microphone(command_.microphone_record, {},
                                [this](std::string_view level, const std::string& message) {
                                  if (command_.log_file.empty()) return;
                                  const LogEntry entry{.timestamp = std::max(0.0, now_unix_seconds() * 1000.0),
                                                       .level = std::string(level),
                                                       .source = "quavora",
                                                       .message = message};
                                  (void)append_log_file(command_.log_file, std::span(&entry, 1));
                                });
  }

  const WatchdogCommand& command_;
  const WatchdogLimits& limits_;
  process::UniqueFd signals_;
  process::UniqueFd parent_;
  pid_t engine_ = -1;
};

}  // namespace

std::vector<std::string> WatchdogCommand::args() const {
  std::vector<std::string> out{std::to_string(parent), microphone_record.string(), log_file.string()};
  out.insert(out.end(), engine.begin(), engine.end());
  return out;
}

std::optional<WatchdogCommand> parse_watchdog_args(std::span<const std::string> args) {
  if (args.size() < 4 || args[0].empty() || args[3].empty() || args[3].front() != '/') return std::nullopt;
  WatchdogCommand command;
  const std::string& pid = args[0];
  const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), command.parent);
  if (error != std::errc() || end != pid.data() + pid.size() || command.parent <= 0) return std::nullopt;
  command.microphone_record = args[1];
  command.log_file = args[2];
  command.engine.assign(args.begin() + 3, args.end());
  return command;
}

int run_engine_watchdog(const WatchdogCommand& command, const WatchdogLimits& limits) {
  return Watchdog(command, limits).run();
}

}  // namespace quavora::app
