#pragma once
// The application log, quavora-live.log in the log folder: one line per accepted entry,
// appended; never rotated or trimmed.
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/records.hpp"

namespace quavora::app {

class AppHandle;
struct AppPaths;

std::expected<std::filesystem::path, std::string> log_file_path(const AppPaths& paths);

// Appends the entries whose level is "info", "warning" or "error" and whose source is "bridge",
// "electron" or "quavora", each line in one write; creates the folder and the file (also for an
// empty list). The error is the system's text; lines written before a failed write stay.
std::expected<void, std::string> append_log_entries(AppHandle& app, std::span<const LogEntry> entries);

// "[<ms>] LEVEL (source) message", continuation lines indented by four spaces, with a line end.
std::string log_line(const LogEntry& entry);

}  // namespace quavora::app
