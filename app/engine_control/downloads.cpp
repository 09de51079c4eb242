#include "engine_control/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <thread>

#include "engine_control/file_io.hpp"
#include "engine_control/runtime_files.hpp"
#include "quavora/common/channel.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/platform/process.hpp"

namespace quavora::app {
namespace fs = std::filesystem;
namespace {

using FileResult = std::expected<void, std::string>;

constexpr std::size_t kBlockBytes = 1 << 20;
constexpr int kAttempts = 3;
constexpr std::array<std::string_view, 9> kRetryable = {
    "error sending request", "request or response body error", "error decoding response body",
    "timed out",             "download was incomplete",        "integrity check",
    "server error",          "429",                            "connection reset"};

std::expected<void, std::string> remove_file(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

// Size of what the path names (links followed); 0 when that cannot be read.
std::uint64_t size_on_disk(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// Whether the file's data has other names too (a hard link from the model seed or a staging).
bool shares_data(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_nlink > 1;
}

// "bytes START-END/LENGTH" of visible ASCII with three plain decimal numbers.
struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t length = 0;
};

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!std::all_of(value.begin(), value.end(), [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; })) {
    return std::nullopt;
  }
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  ContentRange range;
  const auto number = [&](std::uint64_t& out, std::optional<char> separator) {
    const char* begin = value.data();
    const char* end = value.data() + value.size();
    if (begin == end || !std::isdigit(static_cast<unsigned char>(*begin))) return false;
    const auto [stop, error] = std::from_chars(begin, end, out);
    if (error != std::errc()) return false;
    value.remove_prefix(static_cast<std::size_t>(stop - begin));
    if (!separator) return value.empty();
    if (value.empty() || value.front() != *separator) return false;
    value.remove_prefix(1);
    return true;
  };
  if (!number(range.start, '-') || !number(range.end, '/') || !number(range.length, std::nullopt)) return std::nullopt;
  return range;
}

struct SharedDownload {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> downloaded{0};
};

// One model file through its attempts.
class FileDownload {
 public:
  FileDownload(SharedDownload& shared, const ModelFileArtifact& file, fs::path destination, const http::Client& client)
      : shared_(shared),
        file_(file),
        destination_(std::move(destination)),
        marker_(verified_marker_path(destination_)),
        expected_(lower_ascii(file.sha256)),
        client_(client) {}

  FileResult run(const EngineControlLimits& limits) {
    for (int attempt = 0;; ++attempt) {
      auto result = attempt_once();
      if (result) return result;
      const std::string error = lower_ascii(result.error());
      if (attempt == kAttempts - 1) return result;
      if (error.find("os error 28") != std::string::npos || error.find("os error 112") != std::string::npos) {
        return result;  // the disk is full: another attempt cannot help
      }
      const bool retry = std::any_of(kRetryable.begin(), kRetryable.end(),
                                     [&](std::string_view entry) { return error.find(entry) != std::string::npos; });
      if (!retry) return result;
      std::this_thread::sleep_for(limits.download_retry_step * (attempt + 1));
    }
  }

 private:
  // Makes this file count `bytes` in the shared byte count.
  void contribute(std::uint64_t bytes) {
    if (bytes >= contributed_) {
      shared_.downloaded += bytes - contributed_;
    } else {
      shared_.downloaded -= contributed_ - bytes;
    }
    contributed_ = bytes;
  }

  FileResult done() {
    if (auto written = write_verified_marker(marker_, file_); !written) return written;
    contribute(file_.size);
    return {};
  }

  FileResult attempt_once() {
    std::error_code error;
    fs::create_directories(destination_.parent_path(), error);
    if (error) return std::unexpected(os_error_text(error));

    std::uint64_t existing = size_on_disk(destination_);
    if (existing > file_.size || (existing < file_.size && shares_data(destination_))) {
      // Too long, or a partial file whose data is not ours alone to append to: start afresh.
      if (auto removed = remove_file(destination_); !removed) return removed;
      remove_quietly(marker_);
      existing = 0;
    }
    if (file_.size == 0) {
      // Nothing to fetch: the file is made here and verified like any other.
      const process::UniqueFd made(::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
      if (!made) return std::unexpected(os_error_text(errno));
    }
    if (existing == file_.size) {
      if (is_verified_marker_current(marker_, file_)) return done();
      const auto digest = sha256_file_hex(destination_);
      if (!digest) return std::unexpected(digest.error());
      if (*digest == expected_) return done();
      if (auto removed = remove_file(destination_); !removed) return removed;
      remove_quietly(marker_);
      existing = 0;
    } else {
      remove_quietly(marker_);
    }
    return fetch(existing);
  }

  FileResult fetch(std::uint64_t existing) {
    http::Request request{.url = file_.url};
    if (existing > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(existing) + "-");

    struct Sink {
      int fd = -1;
      ~Sink() {
        if (fd >= 0) ::close(fd);
      }
    } sink;
    bool resumed = false;
    std::uint64_t offset = 0;
    Sha256 streamed;

    const auto on_head = [&](const http::ResponseHead& head) -> FileResult {
      if (existing > 0 && head.status == 206) {
        const auto value = head.header("Content-Range");
        const auto range = value ? parse_content_range(*value) : std::nullopt;
        if (!range || range->start != existing || range->start > range->end || range->end >= range->length ||
            range->length != file_.size) {
          return std::unexpected(std::string("The download was incomplete: server returned an invalid resume range."));
        }
        resumed = true;
      }
      if (!http::is_success(head.status)) return std::unexpected(http::status_error_text(head.status));
      // Data shared with another name (the model seed) is never written: start a new file.
      if (!resumed && shares_data(destination_)) remove_quietly(destination_);
      const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resumed ? O_APPEND : O_TRUNC);
      sink.fd = ::open(destination_.c_str(), flags, 0666);
      if (sink.fd < 0) return std::unexpected(os_error_text(errno));
      offset = resumed ? existing : 0;
      contribute(offset);
      return {};
    };
    const auto on_data = [&](std::span<const char> piece) -> FileResult {
      if (piece.size() > file_.size - offset) {
        ::close(std::exchange(sink.fd, -1));
        remove_quietly(destination_);
        remove_quietly(marker_);
        return std::unexpected(std::string("The download exceeded its declared size."));
      }
      if (auto written = write_all(sink.fd, std::string_view(piece.data(), piece.size())); !written) return written;
      if (!resumed) streamed.update(piece.data(), piece.size());
      offset += piece.size();
      contribute(offset);
      return {};
    };

    const auto response = client_.stream(request, on_head, on_data);
    if (!response) return std::unexpected(response.error());
    if (::close(std::exchange(sink.fd, -1)) != 0) return std::unexpected(os_error_text(errno));

    if (offset < file_.size) {
      return std::unexpected("The download was incomplete (" + std::to_string(offset) + "/" +
                             std::to_string(file_.size) + " bytes). It will resume automatically.");
    }
    std::string digest;
    if (resumed) {
      auto whole = sha256_file_hex(destination_);
      if (!whole) return std::unexpected(whole.error());
      digest = std::move(*whole);
    } else {
      digest = streamed.hex();
    }
    if (digest != expected_) {
      remove_quietly(destination_);
      remove_quietly(marker_);
      return std::unexpected(std::string("The downloaded file failed its integrity check."));
    }
    return done();
  }

  SharedDownload& shared_;
  const ModelFileArtifact& file_;
  const fs::path destination_;
  const fs::path marker_;
  const std::string expected_;
  const http::Client& client_;
  std::uint64_t contributed_ = 0;  // this file's bytes in the shared count
};

// The worker: takes files by index until none is left and sends one result per file.
void download_file_resumable(SharedDownload& shared, Sender<FileResult> results,
                             std::span<const ModelFileArtifact> files, const fs::path& download_dir,
                             const EngineControlLimits& limits, const http::Client& client) {
  for (std::size_t index = shared.next++; index < files.size(); index = shared.next++) {
    const auto& file = files[index];
    FileResult result;
    if (auto relative = is_safe_model_path(file.path); !relative) {
      result = std::unexpected(relative.error());
    } else {
      result = FileDownload(shared, file, download_dir / *relative, client).run(limits);
    }
    (void)results.send(std::move(result));
  }
}

}  // namespace

fs::path verified_marker_path(const fs::path& destination) {
  const std::string name = destination.filename().string();
  return destination.parent_path() / ("." + (is_valid_utf8(name) ? name : std::string("model")) + ".verified");
}

std::string verified_marker_content(const ModelFileArtifact& file) {
  return "v1:" + lower_ascii(file.sha256) + ":" + std::to_string(file.size) + "\n";
}

bool is_verified_marker_current(const fs::path& marker, const ModelFileArtifact& file) {
  const auto text = read_file_text(marker);
  return text && *text == verified_marker_content(file);
}

std::expected<void, std::string> write_verified_marker(const fs::path& marker, const ModelFileArtifact& file) {
  fs::path temporary = marker;
  temporary.replace_extension("tmp-" + std::to_string(::getpid()));
  return write_then_rename(temporary, marker, verified_marker_content(file));
}

std::expected<std::string, std::string> sha256_file_hex(const fs::path& path) {
  Sha256 hash;
  auto read = read_file_blocks(path, kBlockBytes, [&](std::string_view block) { hash.update(block); });
  if (!read) return std::unexpected(read.error());
  return hash.hex();
}

std::expected<void, std::string> download_model_files(std::span<const ModelFileArtifact> files,
                                                      const fs::path& download_dir, std::uint64_t total,
                                                      EngineRuntimeStatus& working, const ProgressPublisher& publish,
                                                      const EngineControlLimits& limits, const http::Client& client) {
  std::error_code error;
  fs::create_directories(download_dir, error);
  if (error) return std::unexpected(os_error_text(error));
  for (const auto& file : files) {
    if (auto relative = is_safe_model_path(file.path); !relative) return std::unexpected(relative.error());
  }

  SharedDownload shared;
  auto [sender, receiver] = make_channel<FileResult>(std::max<std::size_t>(files.size(), 1));
  std::optional<std::string> first_error;
  {
    std::jthread worker([&shared, results = std::move(sender), files, &download_dir, &limits, &client]() mutable {
      download_file_resumable(shared, std::move(results), files, download_dir, limits, client);
    });
    std::uint64_t published = working.downloaded_bytes;
    auto last_look = std::chrono::steady_clock::now();
    for (std::size_t received = 0; received < files.size();) {
      auto result = receiver.recv_for(limits.download_result_poll);
      if (result) {
        ++received;
        if (!*result && !first_error) first_error = result->error();
      } else if (result.error() == RecvError::disconnected) {
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now - last_look < limits.progress_interval) continue;
      last_look = now;
      const std::uint64_t downloaded = std::min<std::uint64_t>(shared.downloaded, total);
      if (downloaded == published) continue;
      published = downloaded;
      working.downloaded_bytes = downloaded;
      working.progress = total > 0 ? static_cast<double>(downloaded) / static_cast<double>(total) * 0.88 : 0.0;
      working.updated_at = now_unix_ms();
      if (publish) publish(working);
    }
  }
  if (first_error) return std::unexpected(*first_error);
  working.downloaded_bytes = total;
  return {};
}

}  // namespace quavora::app
