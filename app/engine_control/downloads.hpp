#pragma once
// Resumable, verified downloads of model files: a partial file stays on disk and is resumed with
// a range request, a complete file is proved by its SHA-256 and remembered by a marker file
// beside it, and transient failures are retried (three attempts per file).
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/engine_limits.hpp"
#include "core/runtime_records.hpp"
#include "core/runtime_status.hpp"
#include "engine_control/engine_client.hpp"

namespace quavora::app {

// ".<file name>.verified" beside the file.
std::filesystem::path verified_marker_path(const std::filesystem::path& destination);
// "v1:" + lower-case digest + ":" + size + "\n".
std::string verified_marker_content(const ModelFileArtifact& file);
bool is_verified_marker_current(const std::filesystem::path& marker, const ModelFileArtifact& file);
// Written to ".<file name>.tmp-<pid>" and renamed onto the marker.
std::expected<void, std::string> write_verified_marker(const std::filesystem::path& marker,
                                                       const ModelFileArtifact& file);

// Lower-case hexadecimal SHA-256 of the file, read in 1 MiB blocks.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

// Receives the working status whenever the downloaded byte count has moved (at most every
// `progress_interval`); empty in the background, where nothing is published.
using ProgressPublisher = std::function<void(const EngineRuntimeStatus&)>;

// Downloads every file into `download_dir` (each at its relative `path`) on one worker thread,
// setting the working status's `downloadedBytes` and `progress` (downloaded / total × 0.88) as
// bytes arrive. The result is the first file's error that was final, after the other files have
// ended too.
std::expected<void, std::string> download_model_files(std::span<const ModelFileArtifact> files,
                                                      const std::filesystem::path& download_dir, std::uint64_t total,
                                                      EngineRuntimeStatus& working, const ProgressPublisher& publish,
                                                      const EngineControlLimits& limits = {},
                                                      const http::Client& client = shared_http_client());

}  // namespace quavora::app
