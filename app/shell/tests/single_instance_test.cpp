#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "shell/single_instance.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;

// The launches the running instance was handed.
struct Handed {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Launch> launches;

  OnLaunch callback() {
    return [this](Launch launch) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(launch));
      arrived.notify_all();
    };
  }
};

const SingleInstanceLimits kLimits{.connect_wait = std::chrono::milliseconds(200),
                                   .peer_timeout = std::chrono::milliseconds(200),
                                   .max_message_bytes = 1024};

// Connects to the socket and sends `bytes` as a hostile or broken peer would.
void send_raw(const fs::path& socket, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buffer[16];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  ::close(fd);
}

class SingleInstance : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir); }

  const fs::path dir = fs::temp_directory_path() / ("quavora-instance-" + std::to_string(::getpid()));
};

TEST_F(SingleInstance, ALaterLaunchIsHandedToTheRunningOneAndEnds) {
  Handed handed;
  auto first = claim_instance(dir, {.args = {}, .cwd = "/"}, handed.callback(), kLimits);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

  // Broken peers are dropped and the instance keeps answering.
  send_raw(dir / "quavora-live.sock", "not json");
  send_raw(dir / "quavora-live.sock", std::string(4096, '['));

  const Launch later{.args = {"quavora-live://open?x=1", "--autostart"}, .cwd = "/home/someone"};
  auto second = claim_instance(dir, later, [](Launch) { FAIL() << "a later launch never listens"; }, kLimits);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);
  {
    std::unique_lock lock(handed.mutex);
    ASSERT_EQ(handed.launches.size(), 1u);
    EXPECT_EQ(handed.launches[0].args, later.args);
    EXPECT_EQ(handed.launches[0].cwd, later.cwd);
  }

  // Once the running instance ends, the next launch runs.
  first->reset();
  EXPECT_FALSE(fs::exists(dir / "quavora-live.sock"));
  auto next = claim_instance(dir, {}, handed.callback(), kLimits);
  ASSERT_TRUE(next);
  EXPECT_NE(*next, nullptr);
}

TEST_F(SingleInstance, ASocketLeftByACrashedRunIsReplaced) {
  fs::create_directories(dir);
  std::ofstream(dir / "quavora-live.sock") << "stale";
  Handed handed;
  auto claimed = claim_instance(dir, {}, handed.callback(), kLimits);
  ASSERT_TRUE(claimed) << claimed.error();
  ASSERT_NE(*claimed, nullptr);
  auto second = claim_instance(dir, {.args = {"x"}}, handed.callback(), kLimits);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
}

TEST_F(SingleInstance, AnInstanceThatNeverAnswersIsAnErrorAfterTheWait) {
  fs::create_directories(dir);
  const int lock = ::open((dir / "quavora-live.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // held, but nobody listens
  const auto claimed = claim_instance(dir, {}, [](Launch) {}, kLimits);
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(), "Another Quavora Live is starting but does not answer.");
  ::close(lock);
}

}  // namespace
}  // namespace quavora::app::shell
