#pragma once
// Child processes over posix_spawn: an absolute program, a working directory, an explicit
// environment (a copy of this process's with the launch's values on top; this process's own
// environment is never changed), standard streams as pipes whose parent ends are close-on-exec,
// waits that remember the exit status, and signals that do nothing once the child is reaped, so
// a reused process id is never signalled.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavora::process {

// A file descriptor with one owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct ExitStatus {
  int code = -1;   // the exit code; -1 when a signal ended the process
  int signal = 0;  // the signal that ended it; 0 when it exited

  bool success() const { return signal == 0 && code == 0; }
  // "exit status 1", "signal 9 (SIGKILL)".
  std::string text() const;
  bool operator==(const ExitStatus&) const = default;
};

enum class Stdin { pipe, null };

struct SpawnOptions {
  std::string program;                 // an absolute path; no search
  std::vector<std::string> args;       // after the program name, which is `program`
  std::optional<std::filesystem::path> working_directory;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's environment
  Stdin stdin_mode = Stdin::pipe;
  bool own_process_group = false;      // the child leads a new process group
};

class Child {
 public:
  ~Child();  // closes the pipes; a child still running is reaped in the background when it ends
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t id() const { return pid_; }

  // The parent's ends of the pipes; each can be taken once (empty afterwards or when not piped).
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // Reaps the child when it has ended; the status is kept, so later calls answer it again.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // The status of a child that has ended, without reaping it: while it is not reaped its process
  // id, and the process group it leads, cannot be taken by another process.
  std::optional<ExitStatus> peek_exit();

  // kill(2) to the child, or to the process group it leads; false once it is reaped (nothing is
  // sent) or when the system refuses.
  bool signal(int signal);
  bool signal_group(int signal);

 private:
  friend std::expected<std::unique_ptr<Child>, std::string> spawn(const SpawnOptions& options);
  Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err) : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

  std::optional<ExitStatus> reap_locked(bool block);

  const pid_t pid_;
  std::mutex mutex_;  // guards the reaping against the signals
  std::optional<ExitStatus> status_;
  UniqueFd in_, out_, err_;
};

// Starts the child. The error is the system's text with its number.
std::expected<std::unique_ptr<Child>, std::string> spawn(const SpawnOptions& options);

// SIGPIPE ignored for the whole process, so a write to a pipe whose reader is gone fails with
// EPIPE instead of ending the application. spawn() calls it; children get the default back.
void ignore_sigpipe();

struct Output {
  ExitStatus status;
  std::string out;  // at most `capture_limit` bytes each; the rest is read and dropped
  std::string err;
  bool timed_out = false;
};

struct RunLimits {
  std::chrono::milliseconds time_limit{std::chrono::hours(1)};
  std::chrono::milliseconds terminate_grace{std::chrono::seconds(3)};  // after SIGTERM, then SIGKILL
  std::size_t capture_limit = 1 << 20;
};

// Runs the child to its end with its output captured. Past the time limit it gets SIGTERM, and
// SIGKILL (to its process group when it leads one) after the grace.
std::expected<Output, std::string> run(SpawnOptions options, const RunLimits& limits = {});

// The arguments of a running process (program name first), from /proc/<pid>/cmdline; none when
// the process does not exist or cannot be read.
std::optional<std::vector<std::string>> command_line(pid_t pid);

}  // namespace quavora::process
