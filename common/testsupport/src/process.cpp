#include "quavora/testsupport/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace quavora::testsupport {
namespace {

std::vector<std::string> build_environment(const ProcessSpec& spec) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : spec.env) {
    if (value) {
      vars[key] = *value;
    } else {
      vars.erase(key);
    }
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Spawned {
  pid_t pid;
  int stdin_fd, stdout_fd, stderr_fd;
};

// Starts the child with its standard streams on pipes; the parent keeps the other ends.
Spawned spawn_with_pipes(const ProcessSpec& spec) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test through its stdin pipe
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  std::vector<std::string> argv_store{spec.executable};
  argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
  auto env_store = build_environment(spec);
  auto argv = pointers(argv_store);
  auto envp = pointers(env_store);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, spec.executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  return {pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

ProcessResult status_result(int status) {
  ProcessResult result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
  const auto child = spawn_with_pipes(spec);
  const pid_t pid = child.pid;
  ProcessResult result;
  std::string_view pending_in = spec.stdin_data;
  int in_fd = child.stdin_fd;
  if (pending_in.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  int open_outputs = 2;
  int out_fd = child.stdout_fd, err_fd = child.stderr_fd;
  while (open_outputs > 0 || in_fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (i == 0 ? out_fd : err_fd) = -1;
        --open_outputs;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in_fd, pending_in.data(), pending_in.size());
      if (n > 0) pending_in.remove_prefix(static_cast<std::size_t>(n));
      if (n < 0 || pending_in.empty()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0) ::close(fd);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto ended = status_result(status);
  result.exit_status = ended.exit_status;
  result.signal = ended.signal;
  return result;
}

std::optional<std::int64_t> status_kib(std::string_view pid, std::string_view field) {
  std::ifstream status("/proc/" + std::string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stoll(line.substr(field.size() + 1));
  return std::nullopt;
}

}  // namespace quavora::testsupport

namespace quavora::testsupport {

ChildProcess::ChildProcess(const ProcessSpec& spec) {
  const auto child = spawn_with_pipes(spec);
  pid_ = child.pid;
  stdin_fd_ = child.stdin_fd;
  out_reader_ = std::thread([this, fd = child.stdout_fd] { read_loop(fd, out_); });
  err_reader_ = std::thread([this, fd = child.stderr_fd] { read_loop(fd, err_); });
}

ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(30));
  }
  close_stdin();
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::read_loop(int fd, std::string& sink) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    sink.append(buf, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  --readers_open_;
  changed_.notify_all();
}

std::optional<std::string> ChildProcess::wait_for_stderr_line(const std::function<bool(const std::string&)>& match,
                                                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  changed_.wait_for(lock, timeout, [&] {
    std::size_t pos = 0;
    for (std::size_t nl; (nl = err_.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      std::string line = err_.substr(pos, nl - pos);
      if (match(line)) {
        found = std::move(line);
        return true;
      }
    }
    return readers_open_ == 0;
  });
  return found;
}

bool ChildProcess::write_stdin(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    if (stdin_fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = stdin_fd_, .events = POLLOUT, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & (POLLERR | POLLHUP)) != 0) return false;
    // A pipe takes a write of up to its atomic size whole once poll says it is writable.
    const ssize_t n = ::write(stdin_fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::send_signal(int signal) { ::kill(pid_, signal); }

bool ChildProcess::running() {
  std::lock_guard lock(mutex_);
  if (result_) return false;
  int status = 0;
  const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
  if (rc != pid_) return true;
  result_ = status_result(status);
  return false;
}

std::optional<ProcessResult> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Let the readers drain what the child wrote before it ended.
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline + std::chrono::seconds(5), [&] { return readers_open_ == 0; });
  ProcessResult result = *result_;
  result.out = out_;
  result.err = err_;
  return result;
}

std::string ChildProcess::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

std::string ChildProcess::out() {
  std::lock_guard lock(mutex_);
  return out_;
}

}  // namespace quavora::testsupport
