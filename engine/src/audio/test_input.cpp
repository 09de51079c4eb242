#include "audio/test_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "quavora/common/named_thread.hpp"
#include "reference/reference_wav.hpp"

namespace quavora::engine {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file, which must be a regular file of at most kTestInputMaxBytes. Opening does not
// block on a FIFO, and reading stops one byte past the bound whatever fstat claimed.
std::expected<std::string, std::string> read_bounded_file(const std::string& path) {
  // Opened as a C string, a path with a NUL would name the file before it.
  if (path.find('\0') != std::string::npos) return std::unexpected(system_text(ENOENT));
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(system_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  const std::string too_large = "file is larger than 64 MiB";
  if (static_cast<std::uint64_t>(info.st_size) > kTestInputMaxBytes) return std::unexpected(too_large);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t want = std::min<std::size_t>(sizeof buffer, kTestInputMaxBytes + 1 - bytes.size());
    const ssize_t got = ::read(file.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kTestInputMaxBytes) return std::unexpected(too_large);  // grew since fstat
  }
  return bytes;
}

struct TestInputState {
  std::vector<float> samples;
  RingSender<InputBlock> blocks;
  Sender<std::string> input_errors;  // keeps the pipeline's error channel open; never used
  std::shared_ptr<InputCounters> counters;
  std::shared_ptr<BlockPool> pool;
};

void run_test_input(TestInputState state) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kBlockPeriod = std::chrono::milliseconds(10);
  const std::size_t count = state.samples.size();
  InputCounters& counters = *state.counters;
  std::size_t position = 0;
  auto instant = Clock::now();
  for (;;) {
    InputBlock block{
        .capture_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count(),
        .samples = state.pool->acquire(kTestInputBlockSamples)};
    const bool have_buffer = block.samples.size() == kTestInputBlockSamples;
    if (have_buffer) {
      auto out = block.samples.samples();
      for (std::size_t i = 0; i < kTestInputBlockSamples; ++i) out[i] = state.samples[(position + i) % count];
    }
    // Deadlines step exactly 10 ms from the start, so a late wake-up is made up by the next ones.
    const auto deadline = instant + kBlockPeriod;
    std::this_thread::sleep_until(deadline);

    if (!have_buffer) {
      // Every pooled buffer is still held downstream: the block is lost like one that found
      // the channel full.
      counters.drops.fetch_add(1, std::memory_order_relaxed);
    } else {
      counters.backlog.fetch_add(kTestInputBlockSamples, std::memory_order_relaxed);
      auto sent = state.blocks.try_send(std::move(block));
      if (!sent) {
        counters.backlog.fetch_sub(kTestInputBlockSamples, std::memory_order_relaxed);
        if (sent.error() == SendError::disconnected) return;  // the pipeline ended
        counters.drops.fetch_add(1, std::memory_order_relaxed);
      }
    }
    position = (position + kTestInputBlockSamples) % count;
    instant = deadline;
  }
}

}  // namespace

std::expected<std::vector<float>, std::string> load_test_input_wav(const std::string& path) {
  auto bytes = read_bounded_file(path);
  if (!bytes) return std::unexpected("Could not read the test input " + path + ": " + bytes.error());
  auto samples = read_reference_wav(*bytes);
  if (!samples) return std::unexpected("The test input must be a WAV file: " + samples.error());
  return samples;
}

std::expected<void, std::string> start_test_input(std::vector<float> samples, RingSender<InputBlock> blocks,
                                                  Sender<std::string> input_errors,
                                                  std::shared_ptr<InputCounters> counters) {
  if (samples.empty()) return std::unexpected(std::string("The test input contains no samples."));
  TestInputState state{.samples = std::move(samples),
                       .blocks = std::move(blocks),
                       .input_errors = std::move(input_errors),
                       .counters = std::move(counters),
                       .pool = BlockPool::create()};
  auto thread = NamedThread::spawn("quavora-test-input",
                                   [state = std::move(state)]() mutable { run_test_input(std::move(state)); });
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return {};
}

}  // namespace quavora::engine
