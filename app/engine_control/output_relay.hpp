#pragma once
// Relay of the engine's output: every line goes to the application's own standard output or
// error with the prefix "[quavora-engine] ", and the last lines of the current launch are kept
// for its failure messages. The engine's token never leaves in a line: it becomes "<token>".
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::app {

inline constexpr std::string_view kEngineOutputPrefix = "[quavora-engine] ";

// The last 32 output lines of one launch, each cut to its first 1,000 characters, oldest first.
// Shared by the launch and its two relays.
class OutputTail {
 public:
  static constexpr std::size_t kMaxLines = 32;
  static constexpr std::size_t kMaxChars = 1000;

  void push(std::string line);  // drops the oldest line when full
  std::vector<std::string> lines() const;

  // The relays count themselves in and out; once none reads, every line is in the tail.
  void relay_started();
  void relay_ended();
  // True once no relay reads (at once when none started), false after `limit`.
  bool wait_for_end(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::deque<std::string> lines_;
  int reading_ = 0;
};

// Reads the pipe `fd` to its end (or a read error) and closes it. Each line (without "\n" or
// "\r\n") is written with the prefix to `sink_fd` in one write and kept in the tail; bytes that
// are not UTF-8 are kept as U+FFFD and never stop the reading. Lines longer than 64 KiB are
// written in pieces, so memory stays bounded whatever the engine prints.
void engine_output_reader_loop(int fd, OutputTail& tail, std::string_view token, int sink_fd);

// Starts a thread that relays `fd` (the engine's standard error when `is_stderr`, else its
// standard output) to the application's own stream of the same kind; it owns `fd` from the
// call on. The error is the system's text.
std::expected<void, std::string> spawn_engine_output_relay(int fd, std::shared_ptr<OutputTail> tail, bool is_stderr,
                                                           std::string token);

}  // namespace quavora::app
