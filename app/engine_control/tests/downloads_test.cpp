#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_control/downloads.hpp"
#include "engine_control/file_io.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/platform/http_test_server.hpp"
#include "quavora/testsupport/temp_dir.hpp"

namespace quavora::app::downloads_test {
namespace {

namespace fs = std::filesystem;
using http_testing::Faults;
using http_testing::TestServer;
using namespace std::chrono_literals;

std::string content_of_size(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return out;
}

std::string sha(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex();
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    limits_.http_request_timeout = 300ms;
    limits_.download_retry_step = 1ms;
    limits_.download_result_poll = 10ms;
    limits_.progress_interval = 0ms;
  }

  // A file served at /files/<name> and its artifact.
  ModelFileArtifact serve(const std::string& name, const std::string& bytes, Faults faults = {}) {
    server_.serve_file("/files/" + name, bytes, faults);
    return {name, server_.url("/files/" + name), sha(bytes), bytes.size()};
  }

  std::expected<void, std::string> download(const std::vector<ModelFileArtifact>& files) {
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.size;
    working_ = new_runtime_status(kEngineVariant, "downloading", "Downloading Quavora voice models…");
    working_.total_bytes = total;
    published_.clear();
    const http::Client client(http_client_settings(limits_, false));
    return download_model_files(files, dir(), total, working_, [&](const EngineRuntimeStatus& s) { published_.push_back(s); },
                                limits_, client);
  }

  fs::path dir() const { return temp_.path() / "downloads" / "model-files-1"; }
  std::size_t requests(const std::string& name) const { return server_.requests("/files/" + name); }

  quavora::testsupport::TempDir temp_;
  TestServer server_;
  EngineControlLimits limits_;
  EngineRuntimeStatus working_;
  std::vector<EngineRuntimeStatus> published_;
};

TEST_F(DownloadTest, FreshDownloadIsVerifiedMarkedAndReported) {
  const std::string bytes = content_of_size(3 << 20, 1);
  const auto file = serve("asset-00.bin", bytes);
  ASSERT_TRUE(download({file}));

  EXPECT_EQ(read(dir() / "asset-00.bin"), bytes);
  const fs::path marker = dir() / ".asset-00.bin.verified";
  EXPECT_EQ(read(marker), "v1:" + sha(bytes) + ":3145728\n");
  EXPECT_TRUE(is_verified_marker_current(marker, file));
  EXPECT_EQ(working_.downloaded_bytes, bytes.size());
  EXPECT_FALSE(server_.received()[0].header("range"));
  std::uint64_t last = 0;
  for (const auto& status : published_) {
    EXPECT_GT(status.downloaded_bytes, last);
    EXPECT_DOUBLE_EQ(*status.progress, static_cast<double>(status.downloaded_bytes) / bytes.size() * 0.88);
    last = status.downloaded_bytes;
  }
  for (const auto& entry : fs::directory_iterator(dir())) EXPECT_FALSE(entry.path().string().find(".tmp-") != std::string::npos);
}

TEST_F(DownloadTest, CompleteFilesAreNotRequested) {
  const std::string bytes = content_of_size(1000, 2);
  const auto marked = serve("model-package.json", bytes);
  const auto unmarked = serve("asset-00.bin", bytes);
  write(dir() / "model-package.json", bytes);
  ASSERT_TRUE(write_verified_marker(verified_marker_path(dir() / "model-package.json"), marked));
  write(dir() / "asset-00.bin", bytes);

  ASSERT_TRUE(download({marked, unmarked}));
  EXPECT_EQ(server_.received().size(), 0u);
  EXPECT_TRUE(is_verified_marker_current(dir() / ".asset-00.bin.verified", unmarked));
  EXPECT_EQ(working_.downloaded_bytes, 2000u);
}

TEST_F(DownloadTest, PartialFilesResumeWithStrictRanges) {
  const std::string bytes = content_of_size(300'000, 3);
  const auto file = serve("asset-00.bin", bytes);
  write(dir() / "asset-00.bin", bytes.substr(0, 100'000));
  ASSERT_TRUE(download({file}));
  EXPECT_EQ(read(dir() / "asset-00.bin"), bytes);
  EXPECT_EQ(server_.received().at(0).header("range"), "bytes=100000-");

  // A body that breaks off is resumed by the next attempts from what reached the disk.
  const auto cut = serve("asset-01.bin", bytes, Faults{.cut_after = 120'000});
  ASSERT_TRUE(download({cut}));
  EXPECT_EQ(read(dir() / "asset-01.bin"), bytes);
  EXPECT_EQ(requests("asset-01.bin"), 3u);
  EXPECT_EQ(server_.received().back().header("range"), "bytes=240000-");

  // A server that ignores Range gets the whole file written from byte 0.
  const auto ignoring = serve("asset-02.bin", bytes, Faults{.ignore_range = true});
  write(dir() / "asset-02.bin", "stale partial bytes");
  ASSERT_TRUE(download({ignoring}));
  EXPECT_EQ(read(dir() / "asset-02.bin"), bytes);
  EXPECT_EQ(requests("asset-02.bin"), 1u);

  // A destination larger than declared is removed and downloaded from zero.
  const auto larger = serve("asset-03.bin", bytes);
  write(dir() / "asset-03.bin", bytes + "tail");
  ASSERT_TRUE(download({larger}));
  EXPECT_EQ(read(dir() / "asset-03.bin"), bytes);
  EXPECT_FALSE(server_.received().back().header("range"));

  // A partial file whose data has another name (a model seed's file) is never appended to.
  const auto shared = serve("asset-04.bin", bytes);
  write(temp_.path() / "seed" / "asset-04.bin", bytes.substr(0, 1000));
  fs::create_hard_link(temp_.path() / "seed" / "asset-04.bin", dir() / "asset-04.bin");
  ASSERT_TRUE(download({shared}));
  EXPECT_EQ(read(dir() / "asset-04.bin"), bytes);
  EXPECT_EQ(read(temp_.path() / "seed" / "asset-04.bin"), bytes.substr(0, 1000));
  EXPECT_FALSE(server_.received().back().header("range"));
}

TEST_F(DownloadTest, FailuresRetriedOrFinal) {
  const std::string bytes = content_of_size(50'000, 4);
  struct Case {
    std::string name;
    Faults faults;
    std::string partial;      // on disk before the download
    bool succeeds;
    std::string error_part;   // of the final error
    std::size_t requests;
  };
  const auto failing = [](unsigned first, unsigned status) {
    Faults faults;
    faults.fail_first = first;
    faults.fail_status = status;
    return faults;
  };
  const auto range = [](std::string value) {
    Faults faults;
    faults.content_range = std::move(value);
    return faults;
  };
  Faults stalling;
  stalling.stall = true;
  Faults not_http = failing(1, 200);
  not_http.fail_not_http = true;
  const std::string invalid_range = "The download was incomplete: server returned an invalid resume range.";
  const std::vector<Case> cases = {
      {"503 twice", failing(2, 503), "", true, "", 3},
      {"429 once", failing(1, 429), "", true, "", 2},
      {"an answer that is no HTTP", not_http, "", true, "", 2},
      {"404", failing(5, 404), "", false, "HTTP status client error (404 Not Found)", 1},
      {"resume range of another length", range("bytes 10-49999/50001"), bytes.substr(0, 10), false, invalid_range, 3},
      {"resume range from elsewhere", range("bytes 0-49999/50000"), bytes.substr(0, 10), false, invalid_range, 3},
      {"resume range with a sign", range("bytes +10-49999/50000"), bytes.substr(0, 10), false, invalid_range, 3},
      {"three time-outs", stalling, "", false, "timed out", 3},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string name = "asset-" + std::to_string(10 + i) + ".bin";
    const auto file = serve(name, bytes, c.faults);
    if (!c.partial.empty()) write(dir() / name, c.partial);
    const auto result = download({file});
    EXPECT_EQ(result.has_value(), c.succeeds) << c.name;
    if (result) {
      EXPECT_EQ(read(dir() / name), bytes) << c.name;
    } else {
      EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
    }
    EXPECT_EQ(requests(name), c.requests) << c.name;
    server_.release_stalls();
  }
}

TEST_F(DownloadTest, BytesLeftOnAKeptAliveConnectionAreRetriedOnAFreshOne) {
  const std::string bytes = content_of_size(10'000, 8);
  Faults surplus;
  surplus.surplus = 5;  // the next answer on the connection starts with them
  const auto first = serve("asset-00.bin", bytes, surplus);
  const auto second = serve("asset-01.bin", bytes);
  ASSERT_TRUE(download({first, second}));
  EXPECT_EQ(read(dir() / "asset-01.bin"), bytes);
  EXPECT_EQ(requests("asset-01.bin"), 2u);
}

TEST_F(DownloadTest, AnEmptyFileIsMadeAndVerified) {
  const auto empty = serve("asset-00.bin", "");
  ASSERT_TRUE(download({empty}));
  EXPECT_EQ(requests("asset-00.bin"), 0u);
  EXPECT_EQ(fs::file_size(dir() / "asset-00.bin"), 0u);
  EXPECT_TRUE(is_verified_marker_current(verified_marker_path(dir() / "asset-00.bin"), empty));

  auto wrong = serve("asset-01.bin", "");
  wrong.sha256 = sha("not empty");
  EXPECT_EQ(download({wrong}), std::unexpected("The downloaded file failed its integrity check."));
  EXPECT_FALSE(fs::exists(dir() / "asset-01.bin"));
}

TEST_F(DownloadTest, WrongBytesAreRemoved) {
  const std::string bytes = content_of_size(10'000, 5);
  auto tampered = serve("asset-00.bin", content_of_size(10'000, 6));
  tampered.sha256 = sha(bytes);
  const auto result = download({tampered});
  EXPECT_EQ(result, std::unexpected("The downloaded file failed its integrity check."));
  EXPECT_EQ(requests("asset-00.bin"), 3u);  // each attempt from zero
  EXPECT_FALSE(fs::exists(dir() / "asset-00.bin"));

  auto longer = serve("asset-01.bin", bytes + "more");
  longer.size = bytes.size();
  EXPECT_EQ(download({longer}), std::unexpected("The download exceeded its declared size."));
  EXPECT_EQ(requests("asset-01.bin"), 1u);
  EXPECT_FALSE(fs::exists(dir() / "asset-01.bin"));
}

TEST_F(DownloadTest, AFullDiskFailsAtOnceAndOtherFilesStillComplete) {
  const std::string bytes = content_of_size(20'000, 7);
  const auto full = serve("asset-00.bin", bytes);
  const auto fine = serve("asset-01.bin", bytes);
  fs::create_directories(dir());
  fs::create_symlink("/dev/full", dir() / "asset-00.bin");

  const auto result = download({full, fine});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No space left on device (os error 28)");
  EXPECT_EQ(requests("asset-00.bin"), 1u);
  EXPECT_EQ(read(dir() / "asset-01.bin"), bytes);
}

TEST_F(DownloadTest, UnsafePathsAreRefusedBeforeAnyRequest) {
  const auto file = serve("asset-00.bin", "x");
  auto escaping = file;
  escaping.path = "../escape.bin";
  EXPECT_EQ(download({file, escaping}), std::unexpected("The model file manifest contains an unsafe path."));
  EXPECT_EQ(server_.received().size(), 0u);
}

}  // namespace
}  // namespace quavora::app::downloads_test
