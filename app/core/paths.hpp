#pragma once
// The application's folders on Linux: XDG base directories in place of the macOS ones, each
// resolved once from an injectable environment, plus the per-user private temporary folder.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

inline constexpr std::string_view kBundleIdentifier = "com.quavora.realtime";

struct AppPaths {
  using Env = std::function<std::optional<std::string>(const std::string& name)>;
  using Dir = std::expected<std::filesystem::path, std::string>;

  Dir data_dir;         // $XDG_DATA_HOME/com.quavora.realtime
  Dir named_data_dir;   // $XDG_DATA_HOME/Quavora Live, the user-data folder when it exists
  Dir config_dir;       // $XDG_CONFIG_HOME/com.quavora.realtime
  Dir cache_dir;        // $XDG_CACHE_HOME/com.quavora.realtime
  Dir log_dir;          // $XDG_STATE_HOME/com.quavora.realtime
  Dir temp_dir;         // $XDG_RUNTIME_DIR, else $TMPDIR/quavora-live-<uid>; private to the user
  Dir resource_dir;     // "resources" beside the executable
  Env env;              // read again on every use of the variables that say so

  static std::optional<std::string> process_env(const std::string& name);
  static AppPaths from_environment(Env env = process_env);
  // Every folder below `root` (tests); `env` answers nothing unless given.
  static AppPaths under(const std::filesystem::path& root, Env env = {});
};

// QUAVORA_USER_DATA_DIR when set (even empty), else the named data folder when it exists, else
// the data folder; fails when the data folder cannot be resolved.
std::expected<std::filesystem::path, std::string> user_data_dir(const AppPaths& paths);

// This process's voice-reference folder: <temp dir>/quavora-live-refs/<pid>.
std::expected<std::filesystem::path, std::string> live_refs_temp_dir(const AppPaths& paths);

// Whether the folder itself may be a link to a folder: never in a place others can write to (the
// temporary folder); in the user's own folders a link is the user's choice.
enum class FolderLink { refused, followed };

// Creates `dir` (parents with default permissions, the folder itself 0700) and checks that it
// is a real folder of this user that nobody else can read; a folder of ours with wider
// permissions is narrowed to 0700. The error is the system's text or what is wrong.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir,
                                                    FolderLink link = FolderLink::refused);
// ensure_private_dir, and whatever the folder already holds narrowed to its owner too (folders
// 0700, files 0600); links are left as they are and not followed.
std::expected<void, std::string> ensure_private_tree(const std::filesystem::path& dir);

// The folders of the user's data and logs made (or narrowed to) 0700, links followed: the data
// folder, the user-data folder and its store, the log folder. A user-data folder that
// QUAVORA_USER_DATA_DIR names is left as it is when it exists, since it need not be ours. Every
// folder is tried; the error names the first that failed.
std::expected<void, std::string> ensure_private_user_folders(const AppPaths& paths);

}  // namespace quavora::app
