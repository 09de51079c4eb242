#include "desktop/store_recovery.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/app_log.hpp"
#include "core/backend_events.hpp"
#include "desktop/protected_values.hpp"
#include "desktop/settings_store.hpp"
#include "desktop/stored_json.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace fs = std::filesystem;

namespace {

constexpr int kMostKeptNames = 100;

// "20261218T094700Z".
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return std::string(text, length);
}

// Keeps the file and removes it, so that the next write starts from the defaults without
// overwriting what was there.
std::expected<fs::path, std::string> set_aside(const fs::path& file) {
  auto kept = keep_unreadable_file(file);
  if (!kept) {
    return std::unexpected(file.string() + " cannot be read and could not be kept aside (" + kept.error() +
                           "). Move the file out of its folder or remove it, then try again.");
  }
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(file.string() + " cannot be read and could not be removed (" + os_error_text(errno) +
                           "); a copy is kept as " + kept->string() + ". Remove the file, then try again.");
  }
  return kept;
}

}  // namespace

std::expected<fs::path, std::string> keep_unreadable_file(const fs::path& file) {
  const std::string stamp = utc_stamp();
  for (int n = 1; n <= kMostKeptNames; ++n) {
    fs::path kept = file;
    kept += ".unreadable-" + stamp + (n > 1 ? "-" + std::to_string(n) : std::string());
    if (::link(file.c_str(), kept.c_str()) == 0) return kept;
    const int error = errno;
    if (error == EEXIST) continue;
    if (error != EPERM && error != EOPNOTSUPP && error != EMLINK && error != EXDEV) {
      return std::unexpected(write_failure_text(kept, os_error_text(error)));
    }
    // A file system without links: a copy, which fails rather than replace a kept one.
    std::error_code copied;
    fs::copy_file(file, kept, fs::copy_options::none, copied);
    if (!copied) return kept;
    if (copied == std::errc::file_exists) continue;
    return std::unexpected(write_failure_text(kept, os_error_text(copied)));
  }
  return std::unexpected(write_failure_text(file, "too many kept copies exist beside it"));
}

std::expected<std::optional<nlohmann::json>, std::string> read_store_document(const AppPaths& paths,
                                                                              std::string_view key,
                                                                              const StoreRecoveryReport& report) {
  const auto file = store_key_path(paths, key);
  if (!file) return std::unexpected(file.error());
  auto bytes = read_file_bytes(*file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  std::string text = std::move(**bytes);
  if (is_valid_utf8(text) && is_protected_value(text)) {
    auto opened = open_protected_value(paths, text);
    if (!opened) return std::unexpected(opened.error());
    text = std::move(*opened);
  }
  if (is_valid_utf8(text)) {
    if (auto document = parse_stored_json(text)) return document;
  }
  auto kept = set_aside(*file);
  if (!kept) return std::unexpected(kept.error());
  if (report) report({.key = std::string(key), .kept_as = std::move(*kept), .reset = {}});
  return std::nullopt;
}

StoreRecoveryReport store_recovery_report(AppHandle& app) {
  return [&app](const StoreRecovery& recovery) {
    std::string reset;
    for (const auto& member : recovery.reset) reset += (reset.empty() ? "" : ", ") + member;
    const std::string line = "The stored " + recovery.key + " could not be read; it is kept as " +
                             recovery.kept_as.string() + ", and " +
                             (reset.empty() ? "all of it" : reset) + " went back to the defaults.";
    log::line(line);
    log_backend_event(app, "warning", line);
    // A folder that is not UTF-8 cannot travel in JSON: then the file's own name, which always is.
    const std::string kept = recovery.kept_as.string();
    (void)emit_backend_event(app, kStoreRecoveredEvent,
                             {{"key", recovery.key},
                              {"keptAs", is_valid_utf8(kept) ? kept : recovery.kept_as.filename().string()},
                              {"reset", recovery.reset}});
  };
}

}  // namespace quavora::app
