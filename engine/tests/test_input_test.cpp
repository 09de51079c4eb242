// The test input: loading the file safely, and the thread that plays it as input blocks.
#include "audio/test_input.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quavora/common/named_thread.hpp"

namespace quavora::engine::test_input_test {
namespace {

namespace fs = std::filesystem;

std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
  return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}

std::string pcm16_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  std::string data;
  for (auto s : samples) data += le16(static_cast<std::uint16_t>(s));
  const std::uint16_t align = static_cast<std::uint16_t>(channels * 2);
  const std::string fmt = le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(16);
  const std::string chunks = "fmt " + le32(16) + fmt + "data" + le32(static_cast<std::uint32_t>(data.size())) + data;
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "test-input-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& name, const std::string& content) const {
    const auto path = (path_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST(LoadTestInputWav, DecodesToMono16kHz) {
  const TempDir dir;
  std::vector<std::int16_t> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 32);
  const auto mono = load_test_input_wav(dir.file("mono.wav", pcm16_wav(1, 16000, ramp)));
  ASSERT_TRUE(mono.has_value()) << mono.error();
  ASSERT_EQ(mono->size(), 1000u);
  EXPECT_EQ((*mono)[999], 999.0f * 32.0f / 32768.0f);

  const auto stereo =
      load_test_input_wav(dir.file("stereo.wav", pcm16_wav(2, 44100, std::vector<std::int16_t>(44100, 1000))));
  ASSERT_TRUE(stereo.has_value()) << stereo.error();
  EXPECT_EQ(stereo->size(), 8000u);  // 0.5 s
}

TEST(LoadTestInputWav, RefusesWhatCannotBeReadWithoutBlocking) {
  const TempDir dir;
  const auto fifo = dir.path("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse files: no 64 MiB are written.
  const auto sized = [&](const std::string& name, off_t size) {
    const auto path = dir.file(name, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  constexpr off_t kBound = 64 * 1024 * 1024;
  const std::string riff_missing = "The test input must be a WAV file: Ill-formed WAVE file: no RIFF tag found";
  struct Case {
    std::string path;
    std::string message;  // after "Could not read the test input <path>: ", unless it names the decoder
  };
  const std::vector<Case> cases = {
      {dir.path("missing.wav"), "No such file or directory"},
      {dir.path("missing/dir/x.wav"), "No such file or directory"},
      {dir.path(""), "not a regular file"},  // the directory itself
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {sized("big.wav", kBound + 1), "file is larger than 64 MiB"},
      {sized("bound.wav", kBound), riff_missing},  // read in full, then refused by the decoder
      {dir.file("song.mp3", "ID3\x04\x00\x00\x00\x00\x00\x21" + std::string(64, '\xFF')), riff_missing},
      {dir.file("silent.wav", pcm16_wav(1, 16000, {})),
       "The test input must be a WAV file: reference WAV contains no samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto loaded = load_test_input_wav(c.path);
    ASSERT_FALSE(loaded.has_value());
    const bool from_decoder = c.message.starts_with("The test input");
    EXPECT_EQ(loaded.error(), from_decoder ? c.message : "Could not read the test input " + c.path + ": " + c.message);
  }
}

// A started test input with the pipeline's ends of its channels.
struct Playing {
  explicit Playing(std::vector<float> samples, std::size_t capacity = kInputChannelSlots) {
    auto [block_sender, block_receiver] = make_ring_channel<InputBlock>(capacity);
    auto [error_sender, error_receiver] = make_channel<std::string>(1);
    blocks = std::move(block_receiver);
    errors = std::move(error_receiver);
    started = start_test_input(std::move(samples), std::move(block_sender), std::move(error_sender), counters);
  }

  // The thread holds the only error sender, so the error channel closes exactly when it ends.
  bool ended() {
    const auto result = errors.recv_for(std::chrono::seconds(60));
    return !result && result.error() == RecvError::disconnected;
  }

  // The next block, waited for as an owner does.
  std::expected<InputBlock, RecvError> next_block() {
    Select select;
    select.add(blocks);
    (void)select.ready_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    return blocks.try_recv();
  }

  std::shared_ptr<InputCounters> counters = std::make_shared<InputCounters>();
  RingReceiver<InputBlock> blocks;
  Receiver<std::string> errors;
  std::expected<void, std::string> started;
};

std::vector<float> ramp(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i);
  return x;
}

TEST(TestInputThread, PlaysTheSamplesLoopedIn160SampleBlocks10msApart) {
  struct Case {
    std::size_t file_samples;
    std::size_t blocks;
  };
  // 1,000 samples: the seventh block straddles the end. 8,000 samples: 50 blocks, then sample 0 again.
  for (const Case c : {Case{1000, 8}, Case{8000, 51}}) {
    SCOPED_TRACE(c.file_samples);
    Playing playing(ramp(c.file_samples));
    ASSERT_TRUE(playing.started.has_value()) << playing.started.error();
    std::vector<std::vector<float>> got;
    std::vector<std::int64_t> stamps;
    for (std::size_t k = 0; k < c.blocks; ++k) {
      auto block = playing.next_block();
      ASSERT_TRUE(block.has_value());
      const auto samples = block->samples.samples();
      got.emplace_back(samples.begin(), samples.end());
      stamps.push_back(block->capture_ns);
    }
    const auto names = running_thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "quavora-test-input"), names.end());
    EXPECT_FALSE(playing.errors.try_recv().has_value()) << "the error channel must stay open and unused";

    for (std::size_t k = 0; k < c.blocks; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(got[k].size(), 160u);
      for (std::size_t i = 0; i < 160; ++i)
        ASSERT_EQ(got[k][i], static_cast<float>((k * 160 + i) % c.file_samples)) << i;
      // Instants step by exactly 10 ms from the first, whatever the wake-ups were.
      EXPECT_EQ(stamps[k] - stamps[0], static_cast<std::int64_t>(k) * 10'000'000);
    }
    if (c.file_samples == 1000) {
      EXPECT_EQ(got[6].front(), 960.0f);
      EXPECT_EQ(got[6][39], 999.0f);
      EXPECT_EQ(got[6][40], 0.0f);
      EXPECT_EQ(got[6].back(), 119.0f);
      EXPECT_EQ(got[7].front(), 120.0f);
    } else {
      EXPECT_EQ(got[49].back(), 7999.0f);
      EXPECT_EQ(got[50].front(), 0.0f);
    }

    playing.blocks.reset();
    EXPECT_TRUE(playing.ended());
  }
}

TEST(TestInputThread, CountsDropsOnAFullChannelAndEndsWhenTheReceiverIsGone) {
  Playing playing(ramp(1000), 1);
  ASSERT_TRUE(playing.started.has_value()) << playing.started.error();
  for (int i = 0; i < 60'000 && playing.counters->drops.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(playing.counters->drops.load(), 2u);

  playing.blocks.reset();
  ASSERT_TRUE(playing.ended());
  // Only the block still queued at the end was counted; dropped blocks and the one refused by
  // the closed channel gave their samples back, and closing is not a drop.
  EXPECT_EQ(playing.counters->backlog.load(), 160u);
}

TEST(TestInputThread, EndsAtOnceWithoutAReceiverAndRefusesNoSamples) {
  Playing gone(ramp(10));
  ASSERT_TRUE(gone.started.has_value()) << gone.started.error();
  gone.blocks.reset();
  EXPECT_TRUE(gone.ended());
  EXPECT_EQ(gone.counters->backlog.load(), 0u);
  EXPECT_EQ(gone.counters->drops.load(), 0u);

  Playing empty({});
  ASSERT_FALSE(empty.started.has_value());
  EXPECT_EQ(empty.started.error(), "The test input contains no samples.");
  EXPECT_TRUE(empty.ended());  // nothing was started that could hold the error channel
}

}  // namespace
}  // namespace quavora::engine::test_input_test
