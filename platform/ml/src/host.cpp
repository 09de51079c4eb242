// Facts about the host that the runtime and the engine's cache housekeeping share.
#include <sys/utsname.h>

#include <cstdlib>
#include <system_error>

#include "quavora/platform/ml.hpp"

namespace quavora::ml {
namespace {

std::string plain_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out;
}

}  // namespace

std::string operating_system_version_string() {
  if (const char* text = std::getenv("QUAVORA_ML_OS_VERSION"); text && *text) return text;
  utsname names{};
  if (uname(&names) != 0) return "Version unknown";
  std::string release = plain_name(names.release);
  return "Version " + release + " (Build " + release + ")";
}

std::string operating_system_build() {
  std::string text = operating_system_version_string();
  auto at = text.find("Build ");
  if (at == std::string::npos) return "unknown";
  std::string build = text.substr(at + 6);
  while (!build.empty() && build.back() == ')') build.pop_back();
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  build.erase(0, std::min(build.find_first_not_of(kBlanks), build.size()));
  build.erase(build.find_last_not_of(kBlanks) + 1);
  if (build.empty() || build == "." || build == ".." || build.find('/') != std::string::npos ||
      build.find('\0') != std::string::npos)
    return "unknown";
  return build;
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

std::optional<std::filesystem::path> cache_directory_for(const char* xdg_cache_home, const char* home,
                                                         const std::optional<std::filesystem::path>& executable) {
  if (!executable) return std::nullopt;
  const auto name = executable->filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // A relative XDG_CACHE_HOME is ignored, as the base-directory rules ask; an empty HOME would
  // put the cache below the working directory.
  if (xdg_cache_home != nullptr && std::filesystem::path(xdg_cache_home).is_absolute()) {
    return std::filesystem::path(xdg_cache_home) / name;
  }
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".cache" / name;
}

std::optional<std::filesystem::path> default_cache_directory() {
  auto exe = executable_path();
  return cache_directory_for(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"),
                             exe ? std::optional(std::move(*exe)) : std::nullopt);
}

}  // namespace quavora::ml
