#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/app_log.hpp"
#include "core/paths.hpp"
#include "core/testing/fake_app.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/output_relay.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Runs the relay over `input` (written by a thread of its own) and answers what it printed.
std::string relay(const std::string& input, OutputTail& tail, std::string_view token,
                  const std::filesystem::path& sink_path) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  std::thread writer([&, fd = pipe_fds[1]] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(fd, rest.data(), std::min<std::size_t>(rest.size(), 5000));
      if (wrote <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(fd);
  });
  const int sink = ::open(sink_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  engine_output_reader_loop(pipe_fds[0], tail, token, sink);
  ::close(sink);
  writer.join();
  std::ifstream in(sink_path, std::ios::binary);
  std::stringstream printed;
  printed << in.rdbuf();
  return printed.str();
}

class OutputRelayTest : public ::testing::Test {
 protected:
  quavora::testsupport::TempDir dir_;
  std::filesystem::path sink_ = dir_.path() / "sink";
};

TEST_F(OutputRelayTest, KeepsTheLast32LinesAndPrintsEveryOne) {
  std::string input;
  for (int i = 1; i <= 40; ++i) input += "line " + std::to_string(i) + "\n";
  OutputTail tail;
  const std::string printed = relay(input, tail, "", sink_);

  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines.front(), "line 9");
  EXPECT_EQ(lines.back(), "line 40");
  EXPECT_TRUE(printed.starts_with("[quavora-engine] line 1\n[quavora-engine] line 2\n"));
  EXPECT_TRUE(printed.ends_with("[quavora-engine] line 40\n"));
}

TEST_F(OutputRelayTest, LinesAsKeptAndAsPrinted) {
  const std::string token = "Zx3_tokenTOKENtokenTOKENtokenTOKENtoken-42";
  struct Case {
    std::string name;
    std::string sent;     // one line, without its line end
    std::string kept;
    std::string printed;  // without prefix and line end
  };
  const Case cases[] = {
      {"long", repeat("a", 5000), repeat("a", 1000), repeat("a", 5000)},
      {"multi-byte", repeat("é", 1500), repeat("é", 1000), repeat("é", 1500)},
      {"cut inside a 4-byte character", repeat("x", 999) + "😀😀", repeat("x", 999) + "😀", repeat("x", 999) + "😀😀"},
      {"not UTF-8", "bad \xff\xfe end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end", "bad \xff\xfe end"},
      {"carriage return", "dos\r", "dos", "dos"},
      {"token", "serving with " + token + " on 127.0.0.1:4242", "serving with <token> on 127.0.0.1:4242",
       "serving with <token> on 127.0.0.1:4242"},
  };
  std::string input;
  std::string expected_print;
  for (const auto& c : cases) {
    input += c.sent + "\n";
    expected_print += std::string(kEngineOutputPrefix) + c.printed + "\n";
  }
  input += "no line end at the end";
  expected_print += "[quavora-engine] no line end at the end\n";

  OutputTail tail;
  EXPECT_EQ(relay(input, tail, token, sink_), expected_print);
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], cases[i].kept) << cases[i].name;
  EXPECT_EQ(lines.back(), "no line end at the end");
}

TEST_F(OutputRelayTest, AVeryLongLineIsPrintedInPiecesWithoutTheToken) {
  const std::string token = "tok-0123456789-0123456789-0123456789-abcdef";
  // The token straddles the first 64 KiB piece.
  const std::string line = repeat("b", 64 * 1024 - 10) + token + repeat("c", 200 * 1024);
  OutputTail tail;
  const std::string printed = relay(line + "\nafter\n", tail, token, sink_);

  const std::string expected_line = repeat("b", 64 * 1024 - 10) + "<token>" + repeat("c", 200 * 1024);
  EXPECT_EQ(printed, "[quavora-engine] " + expected_line + "\n[quavora-engine] after\n");
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], repeat("b", 1000));
  EXPECT_EQ(lines[1], "after");
}

TEST_F(OutputRelayTest, SpawnedRelaysDrainTheirPipesAndTellTheirEnd) {
  auto tail = std::make_shared<OutputTail>();
  EXPECT_TRUE(tail->wait_for_end(0ms));
  int first[2];
  int second[2];
  ASSERT_EQ(::pipe(first), 0);
  ASSERT_EQ(::pipe(second), 0);
  ASSERT_TRUE(spawn_engine_output_relay(first[0], tail, false, "tok"));
  ASSERT_TRUE(spawn_engine_output_relay(second[0], tail, true, "tok"));
  const std::string text = "engine says tok";  // the last line has no line end
  ASSERT_EQ(::write(second[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(second[1]);
  EXPECT_FALSE(tail->wait_for_end(50ms));  // the first pipe is still open
  ::close(first[1]);
  ASSERT_TRUE(tail->wait_for_end(30s));
  EXPECT_EQ(tail->lines(), std::vector<std::string>{"engine says <token>"});
}

TEST(EngineLog, LogFileAndEvents) {
  quavora::testsupport::TempDir dir;
  testing::FakeApp app(AppPaths::under(dir.path()));
  emit_voice_transform_log(app, "warn", "The voice model upgrade did not finish.");
  emit_voice_transform_log(app, "info", "Voice model 2 is installed.");
  log_native_event(app, "error", "Engine exited during model loading (1): boom");

  const auto events = app.emitted();
  ASSERT_EQ(events.size(), 2u);
  const auto& payload = events[0].payload;
  EXPECT_EQ(events[0].event, "native-backend-event");
  EXPECT_EQ(payload["event"], "voiceTransformLog");
  EXPECT_EQ(payload["payload"]["level"], "warn");
  EXPECT_EQ(payload["payload"]["message"], "The voice model upgrade did not finish.");
  EXPECT_EQ(payload["payload"]["source"], "electron");
  EXPECT_TRUE(payload["payload"]["timestamp"].is_number_unsigned());

  // "warn" reaches the pages only; the file keeps the other two with the source "quavora".
  std::ifstream in(*log_file_path(app.paths()));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line.substr(line.find(']') + 2));
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO (quavora) Voice model 2 is installed.",
                                             "ERROR (quavora) Engine exited during model loading (1): boom"}));
}

}  // namespace
}  // namespace quavora::app
