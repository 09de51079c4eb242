#include "quavora/common/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace quavora {
namespace {

// Captures what the process writes to standard error while alive.
class StderrCapture {
 public:
  StderrCapture() {
    EXPECT_EQ(::pipe(fds_), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
  }
  std::string finish() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fds_[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds_[0]);
    return out;
  }

 private:
  int fds_[2]{};
  int saved_ = -1;
};

TEST(Log, WholeLinesWithPrefixFromManyThreads) {
  log::set_prefix("[ostrel-engine] ");
  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) log::line(std::string(200, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  log::raw_line("quavora-coreml-runner: done");
  const std::string out = capture.finish();
  log::set_prefix("");

  std::size_t lines = 0, pos = 0;
  for (std::size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1, ++lines) {
    const std::string line = out.substr(pos, nl - pos);
    if (lines == 200) {
      EXPECT_EQ(line, "quavora-coreml-runner: done");
      continue;
    }
    ASSERT_EQ(line.size(), 16u + 200u) << line;
    EXPECT_EQ(line.substr(0, 16), "[ostrel-engine] ");
    EXPECT_EQ(line.substr(16), std::string(200, line[16])) << "interleaved line";
  }
  EXPECT_EQ(lines, 201u);
}

}  // namespace
}  // namespace quavora
