#include "core/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace quavora::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNamedDataFolder = "Quavora Live";

// An XDG base directory: the variable when it holds an absolute path, else HOME + fallback.
AppPaths::Dir xdg_base(const AppPaths::Env& env, const char* variable, std::string_view fallback) {
  if (auto value = env(variable); value && !value->empty() && value->front() == '/') return fs::path(*value);
  const auto home = env("HOME");
  if (!home || home->empty()) {
    return std::unexpected("Could not find the home folder: HOME is not set.");
  }
  return fs::path(*home) / fallback;
}

AppPaths::Dir join(const AppPaths::Dir& base, std::string_view leaf) {
  if (!base) return base;
  return *base / leaf;
}

AppPaths::Dir private_temp_base(const AppPaths::Env& env) {
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    return fs::path(*runtime);
  }
  auto tmp = env("TMPDIR");
  const fs::path base = tmp && !tmp->empty() && tmp->front() == '/' ? fs::path(*tmp) : fs::path("/tmp");
  return base / ("quavora-live-" + std::to_string(geteuid()));
}

AppPaths::Dir executable_dir() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("Could not find the application's folder: " + error.message());
  return exe.parent_path();
}

}  // namespace

std::optional<std::string> AppPaths::process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

AppPaths AppPaths::from_environment(Env env) {
  AppPaths paths;
  const auto data_home = xdg_base(env, "XDG_DATA_HOME", ".local/share");
  paths.data_dir = join(data_home, kBundleIdentifier);
  paths.named_data_dir = join(data_home, kNamedDataFolder);
  paths.config_dir = join(xdg_base(env, "XDG_CONFIG_HOME", ".config"), kBundleIdentifier);
  paths.cache_dir = join(xdg_base(env, "XDG_CACHE_HOME", ".cache"), kBundleIdentifier);
  paths.log_dir = join(xdg_base(env, "XDG_STATE_HOME", ".local/state"), kBundleIdentifier);
  paths.temp_dir = private_temp_base(env);
  paths.resource_dir = join(executable_dir(), "resources");
  paths.env = std::move(env);
  return paths;
}

AppPaths AppPaths::under(const fs::path& root, Env env) {
  AppPaths paths;
  paths.data_dir = root / "data" / kBundleIdentifier;
  paths.named_data_dir = root / "data" / kNamedDataFolder;
  paths.config_dir = root / "config" / kBundleIdentifier;
  paths.cache_dir = root / "cache" / kBundleIdentifier;
  paths.log_dir = root / "state" / kBundleIdentifier;
  paths.temp_dir = root / "tmp";
  paths.resource_dir = root / "resources";
  paths.env = env ? std::move(env) : Env([](const std::string&) { return std::optional<std::string>(); });
  return paths;
}

std::expected<fs::path, std::string> user_data_dir(const AppPaths& paths) {
  if (!paths.data_dir) return std::unexpected(paths.data_dir.error());
  if (auto chosen = paths.env("QUAVORA_USER_DATA_DIR")) return fs::path(*chosen);
  if (paths.named_data_dir) {
    struct stat info {};
    if (::stat(paths.named_data_dir->c_str(), &info) == 0) return *paths.named_data_dir;
  }
  return *paths.data_dir;
}

std::expected<fs::path, std::string> live_refs_temp_dir(const AppPaths& paths) {
  if (!paths.temp_dir) return std::unexpected(paths.temp_dir.error());
  return *paths.temp_dir / "quavora-live-refs" / std::to_string(getpid());
}

std::expected<void, std::string> ensure_private_dir(const fs::path& dir, FolderLink link) {
  const auto failed = [](int error) { return std::unexpected(std::string(std::strerror(error))); };
  std::error_code error;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  struct stat info {};
  if ((link == FolderLink::followed ? ::stat(dir.c_str(), &info) : ::lstat(dir.c_str(), &info)) != 0) {
    return failed(errno);
  }
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (info.st_uid != geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return failed(errno);
  return {};
}

std::expected<void, std::string> ensure_private_tree(const fs::path& dir) {
  if (auto made = ensure_private_dir(dir); !made) return made;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0) continue;
    if (::chmod(it->path().c_str(), S_ISDIR(info.st_mode) ? 0700 : 0600) != 0) {
      return std::unexpected(it->path().string() + ": " + std::strerror(errno));
    }
  }
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<void, std::string> ensure_private_user_folders(const AppPaths& paths) {
  std::vector<fs::path> folders;
  if (paths.data_dir) folders.push_back(*paths.data_dir);
  if (const auto user_data = user_data_dir(paths); user_data && !user_data->empty()) {
    struct stat info {};
    if (!paths.env("QUAVORA_USER_DATA_DIR") || ::stat(user_data->c_str(), &info) != 0) folders.push_back(*user_data);
    folders.push_back(*user_data / "store");
  }
  if (paths.log_dir) folders.push_back(*paths.log_dir);
  std::expected<void, std::string> first;
  for (const fs::path& folder : folders) {
    if (auto made = ensure_private_dir(folder, FolderLink::followed); !made && first) {
      first = std::unexpected(folder.string() + ": " + made.error());
    }
  }
  return first;
}

}  // namespace quavora::app
