// Which PipeWire socket a pulse-protocol address leads to.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "pipewire_stream.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::audio::pipewire {
namespace {

TEST(PipeWireRemote, OnlyTheSocketBesideThePulseSocket) {
  testsupport::TempDir dir("quavora-pw-remote");
  const auto runtime = dir.path() / "runtime";
  std::filesystem::create_directories(runtime / "pulse");
  const std::string socket_path = (runtime / "pipewire-0").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const std::string beside = "unix:" + (runtime / "pulse" / "native").string();
  EXPECT_EQ(remote_for(beside), socket_path);
  for (const std::string& other : std::initializer_list<std::string>{"unix:" + (dir.path() / "pulse" / "native").string(),  // no socket there
                                  "unix:" + (runtime / "native").string(), std::string("tcp:localhost:4713"), beside + " tcp:x",
                                  std::string("unix:/pulse/native"), std::string()}) {
    EXPECT_EQ(remote_for(other), "") << other;
  }
  ::close(fd);
  // A file that is no socket is not taken for one.
  std::filesystem::remove(socket_path);
  { std::ofstream(socket_path) << "x"; }
  EXPECT_EQ(remote_for(beside), "");
}

}  // namespace
}  // namespace quavora::audio::pipewire
