#include "quavora/platform/process.hpp"
#include "quavora/testsupport/eventually.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::process {
namespace {

using testsupport::eventually;

using namespace std::chrono_literals;

std::string read_all(UniqueFd fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

std::unique_ptr<Child> shell(const std::string& script, SpawnOptions options = {}) {
  options.program = "/bin/sh";
  options.args = {"-c", script};
  auto child = spawn(options);
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : nullptr;
}

// A process that is gone or a zombie no longer runs anything.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

TEST(ProcessTest, RunsInItsFolderWithTheGivenEnvironmentAndPipes) {
  testsupport::TempDir dir;
  ASSERT_EQ(::setenv("QUAVORA_PROCESS_TEST_KEPT", "kept", 1), 0);  // before any thread of this test
  auto child = shell("pwd; echo \"$QUAVORA_PROCESS_TEST_KEPT|$QUAVORA_PROCESS_TEST_SET|$HOME\"; cat; echo oops >&2; exit 3",
                     {.working_directory = dir.path(),
                      .env = {{"QUAVORA_PROCESS_TEST_SET", "set"}, {"HOME", "/nowhere"}}});
  ASSERT_TRUE(child);
  UniqueFd in = child->take_stdin();
  ASSERT_EQ(::write(in.get(), "piped\n", 6), 6);
  in.reset();
  EXPECT_EQ(read_all(child->take_stdout()), dir.path().string() + "\nkept|set|/nowhere\npiped\n");
  EXPECT_EQ(read_all(child->take_stderr()), "oops\n");

  const ExitStatus status = child->wait();
  EXPECT_EQ(status, (ExitStatus{.code = 3, .signal = 0}));
  EXPECT_EQ(status.text(), "exit status 3");
  // The status is kept, and a reaped child is never signalled again.
  EXPECT_EQ(child->try_wait(), status);
  EXPECT_EQ(child->wait(), status);
  EXPECT_EQ(child->peek_exit(), status);
  EXPECT_FALSE(child->signal(SIGTERM));
  EXPECT_FALSE(child->signal_group(SIGKILL));
  ::unsetenv("QUAVORA_PROCESS_TEST_KEPT");
}

TEST(ProcessTest, ParentEndsOfPipesStayWithTheParent) {
  // `cat` ends when its standard input reaches end of file; had the second child inherited the
  // writing end, it would keep it open for 30 s.
  auto reader = shell("exec cat");
  ASSERT_TRUE(reader);
  auto bystander = shell("exec sleep 30", {.stdin_mode = Stdin::null});
  ASSERT_TRUE(bystander);
  reader->take_stdin().reset();
  EXPECT_TRUE(eventually([&] { return reader->peek_exit().has_value(); }));
  EXPECT_TRUE(reader->wait().success());
  EXPECT_FALSE(bystander->peek_exit());
  bystander->signal(SIGKILL);
  EXPECT_EQ(bystander->wait().signal, SIGKILL);
}

TEST(ProcessTest, GroupSignalReachesTheWholeGroup) {
  auto child = shell("sleep 30 & echo $!; wait", {.stdin_mode = Stdin::null, .own_process_group = true});
  ASSERT_TRUE(child);
  UniqueFd out = child->take_stdout();
  std::string line;
  for (char c; ::read(out.get(), &c, 1) == 1 && c != '\n';) line += c;
  const pid_t grandchild = std::stoi(line);
  EXPECT_EQ(::getpgid(grandchild), child->id());

  EXPECT_TRUE(child->signal_group(SIGKILL));
  EXPECT_EQ(child->wait().signal, SIGKILL);
  EXPECT_EQ(child->wait().text(), "signal 9 (SIGKILL)");
  EXPECT_TRUE(eventually([&] { return gone(grandchild); }));
}

TEST(ProcessTest, SpawnFailuresGiveTheSystemText) {
  EXPECT_EQ(spawn({.program = "/nonexistent/program"}).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(spawn({.program = "/bin/true", .working_directory = "/nonexistent"}).error(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(spawn({.program = "true"}));
}

TEST(ProcessTest, SigpipeIsIgnoredHereAndDefaultInChildren) {
  auto child = shell("grep SigIgn /proc/self/status");
  ASSERT_TRUE(child);
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  const std::string line = read_all(child->take_stdout());
  const unsigned long long ignored = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
  child->wait();

  // A write into a pipe nobody reads fails instead of ending this process.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(ProcessTest, RunCapturesBoundedOutputAndEndsAHungChild) {
  auto bounded = run({.program = "/bin/sh", .args = {"-c", "head -c 100000 /dev/zero; echo done >&2"}},
                     {.capture_limit = 1000});
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->out.size(), 1000u);
  EXPECT_EQ(bounded->err, "done\n");
  EXPECT_TRUE(bounded->status.success());
  EXPECT_FALSE(bounded->timed_out);

  // A child that ignores SIGTERM, with a grandchild in its group holding the pipes. The limit
  // leaves a loaded machine's shell the time to set its trap and say it started.
  auto hung = run({.program = "/bin/sh",
                   .args = {"-c", "trap '' TERM; echo started; sleep 30 & wait"},
                   .own_process_group = true},
                  {.time_limit = 1s, .terminate_grace = 100ms});
  ASSERT_TRUE(hung);
  EXPECT_TRUE(hung->timed_out);
  EXPECT_EQ(hung->status.signal, SIGKILL);
  EXPECT_EQ(hung->out, "started\n");
}

TEST(ProcessTest, CommandLineOfARunningProcess) {
  auto child = shell("exec sleep 30", {.stdin_mode = Stdin::null});
  ASSERT_TRUE(child);
  // Until the exec, the line is the shell's.
  EXPECT_TRUE(eventually([&] { return command_line(child->id()) == std::vector<std::string>{"sleep", "30"}; }));
  child->signal(SIGKILL);
  child->wait();
  EXPECT_EQ(command_line(child->id()), std::nullopt);
}

}  // namespace
}  // namespace quavora::process
