#pragma once
// The application log, quavora-live.log in the log folder: one line per accepted entry,
// appended; never rotated or trimmed.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace quavora::app {

class AppHandle;
struct AppPaths;

std::expected<std::filesystem::path, std::string> log_file_path(const AppPaths& paths);

// Appends the entries whose level is "info", "warning" or "error" and whose source is "bridge",
// "electron" or "quavora", each line in one write; creates the folder and the file (also for an
// empty list). The folder is made (or narrowed to) 0700 and the file 0600, an existing one too.
// The error names the file (or folder) and the cause; lines written before a failed write stay.
std::expected<void, std::string> append_log_entries(AppHandle& app, std::span<const LogEntry> entries);
// The same into `file`, for a helper process that outlives the application.
std::expected<void, std::string> append_log_file(const std::filesystem::path& file, std::span<const LogEntry> entries);

// One entry of the backend itself (source "quavora") stamped now; a failure is ignored.
void log_backend_event(AppHandle& app, std::string_view level, std::string_view message);

// "[<ms>] LEVEL (source) message", continuation lines indented by four spaces, with a line end;
// e-mail addresses in the message become "<email>".
std::string log_line(const LogEntry& entry);

}  // namespace quavora::app
