#pragma once
// Runs a child process for tests: arguments, environment changes, captured output.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::testsupport {

struct ProcessSpec {
  std::string executable;
  std::vector<std::string> args;                               // without the program name
  std::map<std::string, std::optional<std::string>> env;       // set a value, or nullopt to unset
  std::string stdin_data;                                      // written, then standard input is closed
  std::chrono::milliseconds timeout = std::chrono::seconds(60);  // killed after this
};

struct ProcessResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

ProcessResult run_process(const ProcessSpec& spec);

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); "self" for this process. Empty when
// the process or the figure is not there.
std::optional<std::int64_t> status_kib(std::string_view pid, std::string_view field);

}  // namespace quavora::testsupport

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quavora::testsupport {

// A child that keeps running while the test talks to it. Its output is collected by
// reader threads; the child is killed if still running when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const ProcessSpec& spec);  // spec.stdin_data and spec.timeout are not used
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until standard error holds a line for which `match` is true; returns it.
  std::optional<std::string> wait_for_stderr_line(const std::function<bool(const std::string&)>& match,
                                                  std::chrono::milliseconds timeout);
  // Writes all of `bytes` to standard input, waiting while the pipe is full; false once the
  // child no longer reads it, or has not taken them within `timeout`.
  bool write_stdin(std::string_view bytes, std::chrono::milliseconds timeout);
  void close_stdin();
  void send_signal(int signal);
  // Waits for the child to end; nullopt on timeout (the child keeps running).
  std::optional<ProcessResult> wait(std::chrono::milliseconds timeout);
  bool running();
  pid_t pid() const { return pid_; }
  std::string err();
  std::string out();

 private:
  void read_loop(int fd, std::string& sink);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  int readers_open_ = 2;
  std::optional<ProcessResult> result_;
  std::thread out_reader_, err_reader_;
};

}  // namespace quavora::testsupport
