#include "quavora/common/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quavora {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quavora-atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesContentAndLeavesNoTemporary) {
  const auto target = dir_ / "live-start-levels.json";
  ASSERT_TRUE(write_file_atomic(target, "first, longer content"));
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(read_all(target), "second");
  EXPECT_FALSE(fs::exists(dir_ / "live-start-levels.json.tmp"));
}

TEST_F(AtomicFile, FailureKeepsOldFileAndRemovesTemporary) {
  const auto target = dir_ / "state.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));

  // A directory in the way of the rename makes the last step fail.
  const auto blocked = dir_ / "blocked";
  fs::create_directories(blocked / "inner");
  const auto result = write_file_atomic(blocked, "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_FALSE(fs::exists(dir_ / "blocked.tmp"));
  EXPECT_EQ(read_all(target), "old");

  const auto missing_dir = write_file_atomic(dir_ / "no-such-dir" / "x.json", "data");
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_EQ(missing_dir.error(), "No such file or directory");
}

TEST_F(AtomicFile, AStagedFileAppearsOnlyWhenCommitted) {
  const auto target = dir_ / "state.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  {
    auto staged = StagedFile::write(target, "new");
    ASSERT_TRUE(staged.has_value()) << staged.error();
    EXPECT_EQ(read_all(target), "old");
    EXPECT_EQ(read_all(dir_ / "state.json.tmp"), "new");
  }
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp")) << "dropped uncommitted";
  EXPECT_EQ(read_all(target), "old");

  auto staged = StagedFile::write(target, "new");
  ASSERT_TRUE(staged.has_value()) << staged.error();
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(read_all(target), "new");
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
}

}  // namespace
}  // namespace quavora
