#include "engine_control/output_relay.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "engine_control/file_io.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace {

constexpr std::size_t kReadBlock = 8 * 1024;
constexpr std::size_t kLongLinePiece = 64 * 1024;

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + replacement.size())) {
    text.replace(at, needle.size(), replacement);
  }
}

// The line being relayed: bytes not yet written, and the characters kept for the tail.
class LineRelay {
 public:
  LineRelay(OutputTail& tail, std::string_view token, int sink_fd) : tail_(tail), token_(token), sink_fd_(sink_fd) {}

  void take(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto end = bytes.find('\n');
      pending_.append(bytes.substr(0, end));
      if (end == std::string_view::npos) {
        if (pending_.size() > kLongLinePiece) write_piece();
        return;
      }
      finish_line();
      bytes.remove_prefix(end + 1);
    }
  }

  // The end of the pipe: a last line without a line end still counts.
  void finish() {
    if (!pending_.empty() || started_) finish_line();
  }

 private:
  void finish_line() {
    if (pending_.ends_with('\r')) pending_.pop_back();
    replace_all(pending_, token_, "<token>");
    emit(pending_, true);
    pending_.clear();
  }

  // Writes most of a long line, holding back what could be the start of the token, a "\r"
  // or an unfinished character.
  void write_piece() {
    replace_all(pending_, token_, "<token>");
    std::size_t keep = std::max<std::size_t>(token_.size(), 1);
    std::size_t cut = pending_.size() - std::min(keep, pending_.size());
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80; ++back) --cut;
    emit(std::string_view(pending_).substr(0, cut), false);
    pending_.erase(0, cut);
  }

  void emit(std::string_view piece, bool line_end) {
    std::string out;
    out.reserve(kEngineOutputPrefix.size() + piece.size() + 1);
    if (!started_) out += kEngineOutputPrefix;
    out += piece;
    if (line_end) out += '\n';
    (void)write_all(sink_fd_, out);  // the engine is drained even when our own output fails
    keep_characters(piece);
    started_ = !line_end;
    if (line_end) {
      tail_.push(std::move(kept_));
      kept_.clear();
      kept_chars_ = 0;
    }
  }

  void keep_characters(std::string_view piece) {
    if (kept_chars_ >= OutputTail::kMaxChars) return;
    // A character takes at most 4 bytes, so this many bytes hold the characters still wanted.
    const std::string text = utf8_lossy(piece.substr(0, 4 * (OutputTail::kMaxChars - kept_chars_)));
    std::size_t i = 0;
    while (i < text.size() && kept_chars_ < OutputTail::kMaxChars) {
      std::size_t step = 1;
      while (i + step < text.size() && (static_cast<unsigned char>(text[i + step]) & 0xC0) == 0x80) ++step;
      kept_.append(text, i, step);
      i += step;
      ++kept_chars_;
    }
  }

  OutputTail& tail_;
  std::string_view token_;
  int sink_fd_;
  std::string pending_;
  bool started_ = false;  // the prefix of the current line is written
  std::string kept_;
  std::size_t kept_chars_ = 0;
};

}  // namespace

void OutputTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() == kMaxLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> OutputTail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void OutputTail::relay_started() {
  std::lock_guard lock(mutex_);
  ++reading_;
}

void OutputTail::relay_ended() {
  {
    std::lock_guard lock(mutex_);
    --reading_;
  }
  ended_.notify_all();
}

bool OutputTail::wait_for_end(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, limit, [this] { return reading_ == 0; });
}

void engine_output_reader_loop(int fd, OutputTail& tail, std::string_view token, int sink_fd) {
  LineRelay relay(tail, token, sink_fd);
  std::array<char, kReadBlock> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    relay.take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  relay.finish();
  ::close(fd);
}

std::expected<void, std::string> spawn_engine_output_relay(int fd, std::shared_ptr<OutputTail> tail, bool is_stderr,
                                                           std::string token) {
  const int sink_fd = is_stderr ? STDERR_FILENO : STDOUT_FILENO;
  tail->relay_started();
  try {
    // Ends with the engine's end of the pipe; nothing joins it.
    std::thread([fd, tail, token = std::move(token), sink_fd] {
      engine_output_reader_loop(fd, *tail, token, sink_fd);
      tail->relay_ended();
    }).detach();
  } catch (const std::system_error& error) {
    tail->relay_ended();
    ::close(fd);
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

}  // namespace quavora::app
