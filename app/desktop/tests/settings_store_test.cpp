#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/paths.hpp"
#include "desktop/settings_store.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;

class SettingsStore : public ::testing::Test {
 protected:
  ~SettingsStore() override { fs::remove_all(root); }

  std::vector<std::string> store_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(*store_dir(paths))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root = fs::temp_directory_path() / ("quavora-store-" + std::to_string(::getpid()));
  AppPaths paths = AppPaths::under(root);
};

TEST_F(SettingsStore, KeysMapToFileNames) {
  struct Case {
    std::string key;
    const char* file;
  };
  const Case cases[] = {
      {"appSettings", "appSettings.json"},
      {"quavora-voice-config-v1", "quavora-voice-config-v1.json"},
      {"voice.config", "voice_config.json"},
      {"voice_config", "voice_config.json"},
      {"caf\xC3\xA9", "caf_.json"},             // two-byte character
      {"a\xF0\x9F\x8E\xA4z", "a_z.json"},       // four-byte character
      {"../up/.hidden", "___up__hidden.json"},  // never leaves the folder
      {"a b\tc", "a_b_c.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_file_name(c.key), c.file) << c.key;
    EXPECT_EQ(*store_key_path(paths, c.key), *store_dir(paths) / c.file);
  }
}

TEST_F(SettingsStore, KeyLengthInBytesIsCheckedBeforeAnyFileIsTouched) {
  const auto ticks = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\xE2\x9C\x93";  // three bytes each
    return text;
  };
  EXPECT_TRUE(store_key_path(paths, std::string(128, 'k')));
  EXPECT_TRUE(store_key_path(paths, ticks(42) + "kk"));
  for (const std::string& key : {std::string(), std::string(129, 'k'), ticks(43)}) {
    EXPECT_EQ(write_store_value(paths, key, "v").error(), kInvalidStoreKey) << key.size();
    EXPECT_EQ(read_store_value(paths, key).error(), kInvalidStoreKey);
  }
  EXPECT_FALSE(fs::exists(*store_dir(paths)));
}

TEST_F(SettingsStore, WritesAndReadsExactText) {
  EXPECT_EQ(read_store_value(paths, "missing").value(), std::nullopt);
  EXPECT_FALSE(fs::exists(*store_dir(paths))) << "a read creates nothing";

  const std::string value = "{\"a\":1}\nno line end added \xE2\x9C\x93";
  ASSERT_TRUE(write_store_value(paths, "voice.config", value));
  EXPECT_EQ(read_store_value(paths, "voice_config").value(), value);
  ASSERT_TRUE(write_store_value(paths, "empty", ""));
  EXPECT_EQ(read_store_value(paths, "empty").value(), std::string());
  ASSERT_TRUE(write_store_value(paths, "voice.config", "second"));
  EXPECT_EQ(read_store_value(paths, "voice.config").value(), "second");

  struct stat info {};
  ASSERT_EQ(::stat(store_key_path(paths, "empty")->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(store_files(), (std::vector<std::string>{"empty.json", "voice_config.json"}));
  // The folder is the user's alone, also one found open.
  ASSERT_EQ(::chmod(store_dir(paths)->c_str(), 0755), 0);
  ASSERT_TRUE(write_store_value(paths, "empty", ""));
  ASSERT_EQ(::stat(store_dir(paths)->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SettingsStore, UserDataFolderFromTheEnvironmentIsCreatedByTheFirstWrite) {
  const fs::path chosen = root / "chosen" / "not yet";
  AppPaths env_paths = AppPaths::under(root, [&](const std::string& name) -> std::optional<std::string> {
    if (name == "QUAVORA_USER_DATA_DIR") return chosen.string();
    return std::nullopt;
  });
  ASSERT_TRUE(write_store_value(env_paths, "k", "v"));
  EXPECT_TRUE(fs::is_regular_file(chosen / "store" / "k.json"));
}

TEST_F(SettingsStore, FailedWriteKeepsTheOldValueAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_store_value(paths, "kept", "old"));
  // A folder in the key's place: the rename fails after the temporary file was written.
  fs::create_directories(*store_dir(paths) / "blocked.json" / "inside");
  const auto blocked = write_store_value(paths, "blocked", "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Could not write " + store_key_path(paths, "blocked")->string() +
                                 ": Is a directory (os error 21)");
  EXPECT_EQ(store_files(), (std::vector<std::string>{"blocked.json", "kept.json"}));
  EXPECT_EQ(read_store_value(paths, "kept").value(), "old");

  // The store folder cannot be made (a file in the user-data folder's place, which also stands in
  // for a read-only folder here, where the tests may run as root): the folder and the cause.
  fs::remove_all(root);
  fs::create_directories(root / "data");
  std::ofstream(root / "data" / "com.quavora.realtime") << "a file where the folder belongs";
  const auto no_folder = write_store_value(paths, "k", "v");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Could not write " + store_dir(paths)->string() + ": Not a directory (os error 20)");
}

TEST_F(SettingsStore, UnreadableValuesFailWithoutEchoingThem) {
  fs::create_directories(*store_dir(paths) / "folder.json");
  EXPECT_EQ(read_store_value(paths, "folder").error(), std::strerror(EISDIR));
  std::ofstream(*store_key_path(paths, "latin1"), std::ios::binary) << "secret caf\xE9";
  const auto latin1 = read_store_value(paths, "latin1");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().find("secret"), std::string::npos) << latin1.error();
}

}  // namespace
}  // namespace quavora::app
