#pragma once
// Store values that cannot be read. The file is kept beside itself under a name of its own (never
// overwritten, never picked up as a key), and what went back to its defaults is told once: a log
// line and the backend event "storeRecovered" {key, keptAs, reset}.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::app {

class AppHandle;
struct AppPaths;

inline constexpr std::string_view kStoreRecoveredEvent = "storeRecovered";

struct StoreRecovery {
  std::string key;
  std::filesystem::path kept_as;
  std::vector<std::string> reset;  // the members that went back to their defaults; empty: all of them
};

using StoreRecoveryReport = std::function<void(const StoreRecovery&)>;

// Keeps `file` as "<name>.unreadable-<UTC date and time>" beside it ("-2", "-3"… when taken): a
// second name for the same bytes, or a copy where the file system has no links. Answers the kept
// file; the error names `file` and the cause.
std::expected<std::filesystem::path, std::string> keep_unreadable_file(const std::filesystem::path& file);

// The key's JSON document; none when it has no file. A file that is not UTF-8 JSON is kept
// (keep_unreadable_file), removed so that every reader starts from the defaults, and reported; when
// it cannot be kept the error names the file and what the user can do.
std::expected<std::optional<nlohmann::json>, std::string> read_store_document(const AppPaths& paths,
                                                                              std::string_view key,
                                                                              const StoreRecoveryReport& report);

// How a running app tells: the log, standard error and the event to the pages.
StoreRecoveryReport store_recovery_report(AppHandle& app);

}  // namespace quavora::app
