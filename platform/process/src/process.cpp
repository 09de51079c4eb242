#include "quavora/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>

#include "quavora/common/os_error.hpp"

extern char** environ;

namespace quavora::process {
namespace {

using Clock = std::chrono::steady_clock;

ExitStatus decode_status(int raw) {
  if (WIFEXITED(raw)) return {.code = WEXITSTATUS(raw), .signal = 0};
  if (WIFSIGNALED(raw)) return {.code = -1, .signal = WTERMSIG(raw)};
  return {};
}

// This process's environment with `overrides` set on top, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == name; });
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  UniqueFd read, write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn's file actions and attributes, destroyed with the object.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Appends what can be read from `fd` to `sink` (at most `limit` bytes kept); false at its end.
bool drain(int fd, std::string& sink, std::size_t limit) {
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;
    const std::size_t keep = std::min(static_cast<std::size_t>(got), limit - std::min(limit, sink.size()));
    sink.append(buffer.data(), keep);
  }
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ExitStatus::text() const {
  if (signal == 0) return "exit status " + std::to_string(code);
  const char* name = ::sigabbrev_np(signal);
  return "signal " + std::to_string(signal) + (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

std::expected<std::unique_ptr<Child>, std::string> spawn(const SpawnOptions& options) {
  ignore_sigpipe();
  if (options.program.empty() || options.program.front() != '/') {
    return std::unexpected("The program path must be absolute: " + options.program);
  }
  std::optional<Pipe> in;
  if (options.stdin_mode == Stdin::pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    in = std::move(*made);
  }
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnSetup setup;
  // dup2 onto 0, 1 and 2 clears close-on-exec there; every other end closes at exec.
  if (in) {
    posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
  if (options.working_directory) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_directory->c_str());
  }

  // The child starts with no signal blocked and every signal at its default, SIGPIPE included
  // (an ignored signal would stay ignored across exec, and a shell cannot trap it then).
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s = 1; s < 32; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
  }
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  std::vector<std::string> argv_texts{options.program};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = child_environment(options.env);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error_text(rc));
  return std::unique_ptr<Child>(new Child(pid, in ? std::move(in->write) : UniqueFd(), std::move(out->read),
                                          std::move(err->read)));
}

Child::~Child() {
  in_.reset();
  out_.reset();
  err_.reset();
  std::lock_guard lock(mutex_);
  if (reap_locked(false)) return;
  try {
    // Nothing waits for it any more; reaping it when it ends keeps no zombie behind.
    std::thread([pid = pid_] {
      int raw = 0;
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends.
  }
}

UniqueFd Child::take_stdin() { return std::move(in_); }
UniqueFd Child::take_stdout() { return std::move(out_); }
UniqueFd Child::take_stderr() { return std::move(err_); }

std::optional<ExitStatus> Child::reap_locked(bool block) {
  if (status_) return status_;
  int raw = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &raw, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == pid_) {
    status_ = decode_status(raw);
  } else if (got < 0) {
    status_ = ExitStatus{};  // reaped elsewhere: ended, status unknown
  }
  return status_;
}

std::optional<ExitStatus> Child::try_wait() {
  std::lock_guard lock(mutex_);
  return reap_locked(false);
}

ExitStatus Child::wait() {
  {
    std::lock_guard lock(mutex_);
    if (status_) return *status_;
  }
  // Wait for the end without reaping, so a signal sent meanwhile still reaches this child.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  return *reap_locked(true);
}

std::optional<ExitStatus> Child::peek_exit() {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    return errno == ECHILD ? std::optional<ExitStatus>(ExitStatus{}) : std::nullopt;
  }
  if (info.si_pid != pid_) return std::nullopt;
  if (info.si_code == CLD_EXITED) return ExitStatus{.code = info.si_status, .signal = 0};
  return ExitStatus{.code = -1, .signal = info.si_status};
}

bool Child::signal(int signal) {
  std::lock_guard lock(mutex_);
  return !status_ && ::kill(pid_, signal) == 0;
}

bool Child::signal_group(int signal) {
  std::lock_guard lock(mutex_);
  return !status_ && ::kill(-pid_, signal) == 0;
}

std::expected<Output, std::string> run(SpawnOptions options, const RunLimits& limits) {
  const bool group = options.own_process_group;
  auto spawned = spawn(options);
  if (!spawned) return std::unexpected(spawned.error());
  Child& child = **spawned;
  child.take_stdin().reset();  // the child reads nothing more from us
  std::array<UniqueFd, 2> fds{child.take_stdout(), child.take_stderr()};
  for (const auto& fd : fds) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);

  Output output;
  std::array<std::string*, 2> sinks{&output.out, &output.err};
  const auto started = Clock::now();
  enum class Phase { running, terminated, killed } phase = Phase::running;
  auto next_step = started + limits.time_limit;
  while (fds[0] || fds[1]) {
    const auto now = Clock::now();
    if (now >= next_step) {
      if (phase == Phase::running) {
        output.timed_out = true;
        child.signal(SIGTERM);
        phase = Phase::terminated;
      } else if (phase == Phase::terminated) {
        group ? child.signal_group(SIGKILL) : child.signal(SIGKILL);
        phase = Phase::killed;
      } else {
        break;  // something outside its group keeps the pipes open
      }
      next_step = now + limits.terminate_grace;
      continue;
    }
    std::array<pollfd, 2> polled{};
    for (std::size_t i = 0; i < 2; ++i) polled[i] = {.fd = fds[i] ? fds[i].get() : -1, .events = POLLIN};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_step - now).count() + 1;
    if (::poll(polled.data(), polled.size(), static_cast<int>(std::min<long long>(wait, 1000))) < 0 && errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i] && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
          !drain(fds[i].get(), *sinks[i], limits.capture_limit)) {
        fds[i].reset();
      }
    }
  }
  fds = {};
  // Whatever of it survived the time limit ends now (the child is not reaped yet, so its id and
  // its group are still its own).
  if (output.timed_out) group ? child.signal_group(SIGKILL) : child.signal(SIGKILL);
  output.status = child.wait();
  return output;
}

std::optional<std::vector<std::string>> command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

}  // namespace quavora::process
