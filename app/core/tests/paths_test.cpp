#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "core/paths.hpp"
#include "core/testing/fake_app.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using testing::env_of;

TEST(AppPaths, XdgFoldersAndTheUserDataFolder) {
  const fs::path root = fs::temp_directory_path() / ("quavora-paths-" + std::to_string(::getpid()));
  const auto home = AppPaths::from_environment(env_of({{"HOME", root.string()}, {"XDG_CONFIG_HOME", "relative"}}));
  EXPECT_EQ(*home.data_dir, root / ".local/share/com.quavora.realtime");
  EXPECT_EQ(*home.config_dir, root / ".config/com.quavora.realtime");  // a relative XDG value is ignored
  EXPECT_EQ(*home.cache_dir, root / ".cache/com.quavora.realtime");
  EXPECT_EQ(*home.log_dir, root / ".local/state/com.quavora.realtime");
  EXPECT_EQ(*home.temp_dir, fs::path("/tmp") / ("quavora-live-" + std::to_string(::geteuid())));
  EXPECT_EQ(*user_data_dir(home), *home.data_dir);
  fs::create_directories(root / ".local/share/Quavora Live");
  EXPECT_EQ(*user_data_dir(home), root / ".local/share/Quavora Live");

  const auto chosen = AppPaths::from_environment(
      env_of({{"HOME", root.string()}, {"QUAVORA_USER_DATA_DIR", "/srv/q"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}));
  EXPECT_EQ(*user_data_dir(chosen), "/srv/q");
  EXPECT_EQ(*chosen.temp_dir, "/run/user/7");
  EXPECT_EQ(*live_refs_temp_dir(chosen), fs::path("/run/user/7/quavora-live-refs") / std::to_string(::getpid()));
  EXPECT_EQ(*user_data_dir(AppPaths::from_environment(env_of({{"HOME", "/h"}, {"QUAVORA_USER_DATA_DIR", ""}}))), "");

  const auto homeless = AppPaths::from_environment(env_of({{"QUAVORA_USER_DATA_DIR", "/srv/q"}}));
  EXPECT_EQ(user_data_dir(homeless).error(), "Could not find the home folder: HOME is not set.");
  fs::remove_all(root);
}

TEST(AppPaths, PrivateFolders) {
  const fs::path root = fs::temp_directory_path() / ("quavora-private-" + std::to_string(::getpid()));
  ASSERT_TRUE(ensure_private_dir(root / "a" / "private"));
  struct stat info {};
  ASSERT_EQ(::stat((root / "a" / "private").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  fs::create_directory(root / "wide");
  fs::permissions(root / "wide", fs::perms::all);
  ASSERT_TRUE(ensure_private_dir(root / "wide"));
  ASSERT_EQ(::stat((root / "wide").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  fs::create_directory_symlink(root / "wide", root / "link");
  EXPECT_FALSE(ensure_private_dir(root / "link"));
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(root / "file"));

  // A folder that already holds files (a web view's storage, say) is narrowed throughout.
  const fs::path tree = root / "tree";
  fs::create_directories(tree / "localstorage");
  std::ofstream(tree / "localstorage" / "origin.sqlite3") << "key";
  std::ofstream(tree / "top") << "x";
  fs::permissions(tree / "localstorage" / "origin.sqlite3", fs::perms(0644));
  fs::permissions(tree / "top", fs::perms(0640));
  fs::permissions(tree / "localstorage", fs::perms(0755));
  fs::permissions(tree, fs::perms(0755));
  std::ofstream(root / "outside") << "x";
  fs::permissions(root / "outside", fs::perms(0644));
  fs::create_symlink(root / "outside", tree / "link");
  ASSERT_TRUE(ensure_private_tree(tree));
  const std::pair<fs::path, unsigned> expected[] = {{tree, 0700},
                                                    {tree / "localstorage", 0700},
                                                    {tree / "localstorage" / "origin.sqlite3", 0600},
                                                    {tree / "top", 0600},
                                                    {root / "outside", 0644}};  // a link is not followed
  for (const auto& [path, mode] : expected) {
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
  fs::remove_all(root);
}

// The user's data and logs are made private, or narrowed to it, and only the folders that are
// the application's: never the shared parents, nor a chosen user-data folder that was there.
TEST(AppPaths, UserFoldersArePrivate) {
  const fs::path root = fs::temp_directory_path() / ("quavora-user-folders-" + std::to_string(::getpid()));
  const fs::path data = root / "data" / "com.quavora.realtime";
  const fs::path named = root / "data" / "Quavora Live";
  const fs::path log = root / "state" / "com.quavora.realtime";
  const fs::path chosen = root / "chosen";
  const auto open = [](const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
  };
  struct Case {
    const char* what;
    bool choose;  // QUAVORA_USER_DATA_DIR names `chosen`
    std::function<void()> arrange;
    std::vector<std::pair<fs::path, unsigned>> modes;
  };
  const Case cases[] = {
      {"made", false, [] {}, {{data, 0700}, {data / "store", 0700}, {log, 0700}}},
      {"left open", false, [&] { for (const auto& folder : {data, named, named / "store", log}) open(folder); },
       {{data, 0700}, {named, 0700}, {named / "store", 0700}, {log, 0700}}},
      {"chosen, there", true, [&] { open(chosen); }, {{chosen, 0755}, {chosen / "store", 0700}, {data, 0700}}},
      {"chosen, missing", true, [] {}, {{chosen, 0700}, {chosen / "store", 0700}}},
      {"log folder a link", false,
       [&] {
         open(root / "elsewhere");
         fs::create_directory_symlink(root / "elsewhere", log);
       },
       {{root / "elsewhere", 0700}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    open(root / "data");
    open(root / "state");
    c.arrange();
    const auto paths =
        AppPaths::under(root, c.choose ? env_of({{"QUAVORA_USER_DATA_DIR", chosen.string()}}) : AppPaths::Env{});
    ASSERT_TRUE(ensure_private_user_folders(paths));
    auto modes = c.modes;
    modes.insert(modes.end(), {{root / "data", 0755}, {root / "state", 0755}});
    for (const auto& [path, mode] : modes) {
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
      EXPECT_EQ(info.st_mode & 0777, mode) << path;
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace quavora::app
