// The capture sweeper on a private PulseAudio daemon and a private PipeWire, each with the virtual
// pair: recorders that this test starts stand in for the web process, and one started below a
// shell for another program.
#include "desktop/integration/web_capture_sweeper.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "quavora/platform/audio_pulse.hpp"
#include "quavora/testsupport/eventually.hpp"
#include "quavora/testsupport/pulse_server.hpp"

namespace quavora::app::web_capture_sweeper_test {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::PulseServer;

const std::string kMic(audio::kVirtualMicUid);

class WebCaptureSweeperTest : public ::testing::TestWithParam<testsupport::ServerKind> {
 protected:
  void SetUp() override {
    auto started = PulseServer::start({PulseServer::null_sink("desk", "Desk Speakers"),
                                       PulseServer::remap_source("desk_mic", "Desk Mic", "desk.monitor"),
                                       PulseServer::remap_source("headset", "Headset Microphone", "desk.monitor")},
                                      GetParam());
    if (!started) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(GetParam(), started.error());
    server_ = std::move(*started);
    ASSERT_TRUE(audio::ensure_virtual_microphone(server_->address()).has_value());
    ASSERT_TRUE(server_->pactl({"set-default-source", "desk_mic"}));
  }

  std::unique_ptr<WebCaptureSweeper> start_sweeper() {
    auto sweeper = WebCaptureSweeper::start({.server = server_->address(), .program = "parec", .on_ended = [this](const EndedCapture& stream) {
      std::lock_guard lock(mutex_);
      ended_.push_back(stream);
      changed_.notify_all();
    }});
    EXPECT_TRUE(sweeper) << sweeper.error();
    return sweeper ? std::move(*sweeper) : nullptr;
  }

  // The streams ended once `count` have been (0: those ended so far).
  std::vector<EndedCapture> ended_after(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return ended_.size() >= count; });
    return ended_;
  }

  // A recorder named `name`, of `device` (none: the default input).
  testsupport::ProcessSpec recorder(const std::string& name, const std::string& device = {}) const {
    std::vector<std::string> args{"--stream-name=" + name, "--raw", "--format=u8", "--channels=1", "--rate=8000"};
    if (!device.empty()) args.push_back("--device=" + device);
    return server_->client("parec", std::move(args));
  }

  bool listed(const std::string& name) const {
    const auto streams = server_->pactl({"list", "source-outputs"});
    return streams && streams->find("media.name = \"" + name + "\"") != std::string::npos;
  }
  bool appears(const std::string& name) const {
    return testsupport::eventually([&] { return listed(name); });
  }
  // Whether `name` records "Quavora Mic": PipeWire may list a stream before its session manager
  // has linked it to a source.
  bool records_mic(const std::string& name) const {
    return testsupport::eventually([&] {
      const auto listed_as_json = [&](const char* what) {
        return nlohmann::json::parse(server_->pactl({"--format=json", "list", what}).value_or(""), nullptr, false);
      };
      const auto sources = listed_as_json("sources");
      const auto streams = listed_as_json("source-outputs");
      if (!sources.is_array() || !streams.is_array()) return false;
      const auto mic = std::ranges::find_if(sources, [](const auto& source) { return source.value("name", "") == kMic; });
      return mic != sources.end() && std::ranges::any_of(streams, [&](const auto& stream) {
               return stream.value("/properties/media.name"_json_pointer, "") == name &&
                      stream.value("source", -1) == mic->value("index", -2);
             });
    });
  }

  std::unique_ptr<PulseServer> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EndedCapture> ended_;
};

std::string described(const std::vector<EndedCapture>& streams) {
  std::string text;
  for (const auto& stream : streams) {
    text += "\n  #" + std::to_string(stream.index) + " of " + stream.application + " " + std::to_string(stream.pid);
  }
  return text;
}

// A child's recorder on "Quavora Mic" is ended whether it was there first, came later, or moved
// there with the default input; the child's recorder of another microphone and another
// program's recorder of "Quavora Mic" stay.
TEST_P(WebCaptureSweeperTest, EndsOnlyThisProcesssChildrensRecordersOfTheVirtualMicrophone) {
  testsupport::ProcessSpec foreign = recorder("foreign", kMic);
  std::string command = foreign.executable;
  for (const auto& arg : foreign.args) command += " '" + arg + "'";
  foreign.executable = "/bin/sh";
  // The recorder is the shell's child, not this process's; it ends with the server.
  foreign.args = {"-c", command + " >/dev/null 2>&1; :"};
  ChildProcess other_program(foreign);
  // Not of the default input: a recorder of the default follows it on PulseAudio, named or not.
  ChildProcess elsewhere(recorder("elsewhere", "headset"));
  ChildProcess first(recorder("first", kMic));
  ASSERT_TRUE(appears("foreign") && appears("elsewhere") && appears("first"));

  const auto sweeper = start_sweeper();
  ASSERT_TRUE(sweeper);
  auto ended = ended_after(1);
  ASSERT_EQ(ended.size(), 1u) << described(ended);
  EXPECT_EQ(ended[0].pid, first.pid());
  EXPECT_EQ(ended[0].application, "parec");

  ChildProcess later(recorder("later", kMic));
  ended = ended_after(2);
  ASSERT_EQ(ended.size(), 2u) << described(ended);
  EXPECT_EQ(ended[1].pid, later.pid());

  // Follows the default input, as the web engine's leftover capture does.
  ChildProcess follower(recorder("follower"));
  ASSERT_TRUE(appears("follower"));
  ASSERT_TRUE(server_->pactl({"set-default-source", kMic}));
  ended = ended_after(3);
  ASSERT_EQ(ended.size(), 3u) << described(ended) << "\nfirst " << first.pid() << ", later " << later.pid() << ", follower "
                               << follower.pid() << ", elsewhere " << elsewhere.pid();
  EXPECT_EQ(ended[2].pid, follower.pid());

  // An ended stream ends its recorder.
  for (ChildProcess* child : {&first, &later, &follower}) EXPECT_TRUE(child->wait(30s)) << child->err();
  EXPECT_TRUE(listed("foreign"));
  EXPECT_TRUE(listed("elsewhere"));
  EXPECT_TRUE(other_program.running());
  EXPECT_TRUE(elsewhere.running());
}

// A recorder that followed the default input onto "Quavora Mic" is ended before sweep_now returns,
// not moved along when the default goes back. The sweeper has just been started: sweep_now waits
// for its connection, and for the sweep that ends the recorder.
TEST_P(WebCaptureSweeperTest, SweepNowEndsWhatWouldFollowTheDefaultBack) {
  ASSERT_TRUE(server_->pactl({"set-default-source", kMic}));
  ChildProcess follower(recorder("follower"));
  ASSERT_TRUE(records_mic("follower"));

  const auto sweeper = start_sweeper();
  ASSERT_TRUE(sweeper);
  EXPECT_TRUE(sweeper->sweep_now(30s));
  const auto ended = ended_after(0);
  const auto left = server_->pactl({"list", "source-outputs"});
  ASSERT_EQ(ended.size(), 1u) << described(ended) << "\nrecording streams now:\n" << left.value_or(left.error());
  EXPECT_EQ(ended[0].pid, follower.pid());
  ASSERT_TRUE(server_->pactl({"set-default-source", "desk_mic"}));
  const auto streams = server_->pactl({"list", "source-outputs"});
  EXPECT_FALSE(listed("follower")) << streams.value_or(streams.error());
  EXPECT_TRUE(follower.wait(30s)) << follower.err();
}

INSTANTIATE_TEST_SUITE_P(Servers, WebCaptureSweeperTest,
                         ::testing::Values(testsupport::ServerKind::pulseaudio, testsupport::ServerKind::pipewire),
                         [](const auto& info) { return server_kind_name(info.param); });

// The audio server restarts, the step users take most often to mend their sound: the sweeper
// connects again and goes on ending the web process's recorders of "Quavora Mic".
TEST(WebCaptureSweeperRestart, ConnectsAgainAfterTheServerRestarts) {
  auto started = PulseServer::start({PulseServer::null_sink("desk", "Desk Speakers")});
  if (!started) QUAVORA_SKIP_OR_FAIL_WITHOUT_SERVER(testsupport::ServerKind::pulseaudio, started.error());
  PulseServer& server = **started;
  ASSERT_TRUE(audio::ensure_virtual_microphone(server.address()).has_value());
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<pid_t> ended;
  int lost = 0;
  auto sweeper = WebCaptureSweeper::start({.server = server.address(),
                                           .program = "parec",
                                           .on_ended =
                                               [&](const EndedCapture& stream) {
                                                 std::lock_guard lock(mutex);
                                                 ended.push_back(stream.pid);
                                                 changed.notify_all();
                                               },
                                           .on_lost = [&](const std::string&) {
                                             std::lock_guard lock(mutex);
                                             ++lost;
                                           }});
  ASSERT_TRUE(sweeper) << sweeper.error();
  const auto recorder = [&] {
    return server.client("parec", {"--raw", "--format=u8", "--channels=1", "--rate=8000", "--device=" + kMic});
  };
  const auto is_ended = [&](pid_t pid) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return std::ranges::find(ended, pid) != ended.end(); });
  };
  ChildProcess before(recorder());
  ASSERT_TRUE(is_ended(before.pid()));

  ASSERT_TRUE(server.restart());
  ASSERT_TRUE(audio::ensure_virtual_microphone(server.address()).has_value());
  ChildProcess after(recorder());
  EXPECT_TRUE(is_ended(after.pid()));
  EXPECT_TRUE((*sweeper)->sweep_now(10s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(lost, 1);
}

// A server that takes the connection and never answers holds sweep_now for its limit, no longer.
TEST(WebCaptureSweeperLimit, ASilentServerHoldsASweepOnlyForItsLimit) {
  const auto path = std::filesystem::temp_directory_path() / ("quavora-silent-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // connections wait in the backlog, never accepted

  auto sweeper = WebCaptureSweeper::start({.server = "unix:" + path.string()});
  ASSERT_TRUE(sweeper) << sweeper.error();
  EXPECT_FALSE((*sweeper)->sweep_now(200ms));
  sweeper->reset();
  ::close(listener);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace quavora::app::web_capture_sweeper_test
