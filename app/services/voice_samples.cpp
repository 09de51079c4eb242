#include "services/voice_samples.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app_handle.hpp"
#include "core/backend_events.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/file_io.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/sha256.hpp"
#include "quavora/common/strict_json.hpp"
#include "services/sample_package.hpp"
#include "services/unique_names.hpp"

namespace quavora::app {
namespace fs = std::filesystem;
namespace sj = strict_json;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kPackageLimit = 268'435'456;
constexpr int kAttempts = 3;
constexpr std::string_view kNoIntegrityMetadata =
    "This voice is missing valid integrity metadata. Please refresh the voice library.";
constexpr std::string_view kPackageTooLarge = "The downloaded voice package is unexpectedly large.";
constexpr std::string_view kIncomplete = "The downloaded voice sample is incomplete.";
constexpr std::string_view kIntegrityFailed =
    "The downloaded voice sample failed its integrity check. Please try again.";
constexpr std::string_view kCancelledText = "Voice sample download cancelled.";
constexpr std::string_view kSampleFile = "sample.bin";
constexpr std::string_view kMetaFile = "sample.meta.json";

constexpr auto kCheckShape = sj::shape<CheckRequest>(
    "CheckRequest", sj::required<&CheckRequest::voice_id, sj::String>("voiceId"),
    sj::optional<&CheckRequest::expected_checksum, sj::String>("expectedChecksum"));

constexpr auto kCancelShape = sj::shape<CancelRequest>(
    "CancelRequest", sj::required<&CancelRequest::voice_id, sj::String>("voiceId"));

constexpr auto kDownloadShape = sj::shape<DownloadRequest>(
    "DownloadRequest", sj::required<&DownloadRequest::voice_id, sj::String>("voiceId"),
    sj::required<&DownloadRequest::download_url, sj::String>("downloadUrl"),
    sj::optional<&DownloadRequest::expected_checksum, sj::String>("expectedChecksum"));

struct SampleMeta {
  std::uint8_t version = 1;
  std::string checksum;
  std::string ext;
  std::string original_name;
};

constexpr auto kMetaShape = sj::shape<SampleMeta>(
    "SampleMeta", sj::required<&SampleMeta::version, sj::U8>("version"),
    sj::required<&SampleMeta::checksum, sj::String>("checksum"), sj::required<&SampleMeta::ext, sj::String>("ext"),
    sj::required<&SampleMeta::original_name, sj::String>("originalName"));

template <class Record, std::size_t N>
std::expected<Record, std::string> read_payload(const nlohmann::json& payload, const sj::Shape<Record, N>& shape) {
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto record = sj::read(text, shape);
  if (!record) return std::unexpected(record.error().reason);
  return std::move(*record);
}

// Downloads of one voice are serialised: its folder is emptied, filled and pruned by one of them
// at a time.
class VoiceDownloadLock {
 public:
  explicit VoiceDownloadLock(std::string voice_id) : voice_id_(std::move(voice_id)) {
    {
      std::lock_guard lock(table_mutex());
      auto& slot = table()[voice_id_];
      if (!slot) slot = std::make_shared<std::mutex>();
      mutex_ = slot;
    }
    mutex_->lock();
  }
  ~VoiceDownloadLock() {
    mutex_->unlock();
    std::lock_guard lock(table_mutex());
    if (mutex_.use_count() == 2) table().erase(voice_id_);  // only the table and this holder
  }
  VoiceDownloadLock(const VoiceDownloadLock&) = delete;
  VoiceDownloadLock& operator=(const VoiceDownloadLock&) = delete;

 private:
  static std::mutex& table_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<std::string, std::shared_ptr<std::mutex>>& table() {
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    return locks;
  }

  std::string voice_id_;
  std::shared_ptr<std::mutex> mutex_;
};

// The cancel flags of the downloads of each voice, those under way and those waiting for the
// voice's lock alike: a cancel sets every flag the voice has at that moment.
class CancelFlags {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  static CancelFlags& shared() {
    static CancelFlags flags;
    return flags;
  }
  Flag add(const std::string& voice_id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    flags_.emplace(voice_id, flag);
    return flag;
  }
  void remove(const std::string& voice_id, const Flag& flag) {
    std::lock_guard lock(mutex_);
    const auto [first, last] = flags_.equal_range(voice_id);
    for (auto it = first; it != last; ++it) {
      if (it->second == flag) {
        flags_.erase(it);
        return;
      }
    }
  }
  std::size_t cancel(const std::string& voice_id) {
    std::lock_guard lock(mutex_);
    const auto [first, last] = flags_.equal_range(voice_id);
    std::size_t count = 0;
    for (auto it = first; it != last; ++it, ++count) it->second->store(true, std::memory_order_release);
    return count;
  }

 private:
  std::mutex mutex_;
  std::multimap<std::string, Flag> flags_;
};

// One download's cancel flag, listed for its lifetime.
class CancelRegistration {
 public:
  explicit CancelRegistration(std::string voice_id)
      : voice_id_(std::move(voice_id)), flag_(CancelFlags::shared().add(voice_id_)) {}
  ~CancelRegistration() { CancelFlags::shared().remove(voice_id_, flag_); }
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

  const std::atomic<bool>& flag() const { return *flag_; }
  bool cancelled() const { return flag_->load(std::memory_order_acquire); }

 private:
  std::string voice_id_;
  CancelFlags::Flag flag_;
};

// `received` (bytes of the body so far) goes along while a body arrives, so that a listener sees
// progress also when the answer announced no length.
void emit_voice_download_progress(AppHandle& app, const std::string& voice_id, std::string_view phase,
                                  const std::optional<std::string>& error, double progress,
                                  std::optional<std::uint64_t> received = std::nullopt) {
  Json payload = {{"voiceId", voice_id},
                  {"phase", phase},
                  {"progress", std::isfinite(progress) ? Json(progress) : Json(nullptr)}};
  if (received) payload["receivedBytes"] = *received;
  if (error) payload["error"] = *error;
  (void)emit_backend_event(app, "voiceModelDownloadProgress", std::move(payload));
}

// Writes the bytes to a name of this writer's own, owner read and write only, then renames it
// onto `target`; the error names `target` and the cause.
std::expected<void, std::string> write_private_file(const fs::path& target, std::string_view bytes) {
  const fs::path temporary = unique_sibling(target, ".part");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(write_failure_text(target, os_error_text(errno)));
  auto written = ::fchmod(fd, 0600) == 0 ? write_all(fd, bytes) : std::unexpected(os_error_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = std::unexpected(os_error_text(errno));
  if (written) return {};
  ::unlink(temporary.c_str());
  return std::unexpected(write_failure_text(target, written.error()));
}

std::expected<void, std::string> write_sample_meta(const fs::path& voice_dir, const SampleMeta& meta) {
  const Json record = {{"version", meta.version},
                       {"checksum", meta.checksum},
                       {"ext", meta.ext},
                       {"originalName", meta.original_name}};
  return write_private_file(voice_dir / kMetaFile, record.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<SampleMeta> read_sample_meta(const fs::path& voice_dir) {
  const auto text = read_file_text(voice_dir / kMetaFile);
  if (!text) return std::nullopt;
  auto meta = sj::read(*text, kMetaShape);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

// Copies the stored sample into the reference folder (private to this user, the copy 0600)
// through a file of this writer's own and a rename; the answer is the copy's absolute path.
std::expected<fs::path, std::string> make_reference_copy(const AppPaths& paths, const fs::path& voice_dir,
                                                         std::string_view voice_id, std::string_view ext) {
  const auto refs = live_refs_temp_dir(paths);
  if (!refs) return std::unexpected(refs.error());
  for (const fs::path& dir : {refs->parent_path().parent_path(), refs->parent_path(), *refs}) {
    if (auto made = ensure_private_dir(dir); !made) return std::unexpected(made.error());
  }
  std::error_code error;
  const fs::path target = fs::absolute(*refs / (std::string(voice_id) + std::string(ext)), error);
  if (error) return std::unexpected(os_error_text(error));
  const fs::path temporary = unique_sibling(target, ".tmp");
  if (auto copied = copy_to_private_file(voice_dir / kSampleFile, temporary); !copied) {
    return std::unexpected(copied.error());
  }
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(os_error_text(error));
  }
  return target;
}

std::optional<std::uint64_t> content_length(const http::ResponseHead& head) {
  const auto value = head.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

struct AttemptFailure {
  std::string message;
  bool retry = false;
  bool cancelled = false;
};

// Why a download ended without a sample: its text, and whether a cancel ended it.
struct DownloadFailure {
  std::string message;
  bool cancelled = false;
};

std::unexpected<DownloadFailure> download_failed(std::string message) {
  return std::unexpected(DownloadFailure{std::move(message)});
}

class FileHandle {
 public:
  ~FileHandle() { close(); }
  int get() const { return fd_; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  // The error of closing, if any.
  std::optional<std::string> close() {
    if (fd_ < 0) return std::nullopt;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? std::nullopt : std::optional(os_error_text(errno));
  }

 private:
  int fd_ = -1;
};

// One request for the body, streamed into `body_file`.
std::expected<void, AttemptFailure> fetch_body_once(AppHandle& app, const DownloadRequest& request,
                                                    const fs::path& body_file, const VoiceSampleLimits& limits,
                                                    const CancelRegistration& cancel) {
  std::optional<AttemptFailure> failure;
  FileHandle file;
  std::optional<std::uint64_t> length;
  std::uint64_t total = 0;
  auto timer = std::chrono::steady_clock::now();
  const auto fail = [&](std::string message, bool retry) {
    failure = AttemptFailure{message, retry};
    return std::unexpected(std::move(message));
  };

  const http::Client::HeadHandler on_head = [&](const http::ResponseHead& head) -> std::expected<void, std::string> {
    if (head.status >= 400 && head.status <= 599) {
      return fail(http::status_error_text(head.status), head.status == 429 || head.status >= 500);
    }
    length = content_length(head);
    if (length && *length > kPackageLimit) return fail(std::string(kPackageTooLarge), false);
    const int fd = ::open(body_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error_text(errno), false);
    file.reset(fd);
    emit_voice_download_progress(app, request.voice_id, "downloading", std::nullopt, 0.0);
    timer = std::chrono::steady_clock::now();
    return {};
  };
  const http::Client::DataHandler on_data = [&](std::span<const char> piece) -> std::expected<void, std::string> {
    total += piece.size();
    if (total > kPackageLimit) return fail(std::string(kPackageTooLarge), false);
    if (auto written = write_all(file.get(), std::string_view(piece.data(), piece.size())); !written) {
      return fail(written.error(), false);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - timer >= limits.progress_interval) {
      const double fraction =
          length ? static_cast<double>(total) / static_cast<double>(*length) : std::numeric_limits<double>::quiet_NaN();
      emit_voice_download_progress(app, request.voice_id, "downloading", std::nullopt, fraction, total);
      timer = now;
    }
    return {};
  };

  const auto head = shared_http_client().stream(
      {.url = request.download_url, .timeout = limits.request_timeout, .cancel = &cancel.flag()}, on_head, on_data);
  const auto closed = file.close();
  if (failure) return std::unexpected(std::move(*failure));
  if (!head && head.error() == http::kCancelled) {
    return std::unexpected(AttemptFailure{.message = std::string(kCancelledText), .cancelled = true});
  }
  if (!head) {
    std::string message = head.error();
    const bool broke_off = message.starts_with("request or response body error");
    if (broke_off && length && total < *length && message.find("timed out") == std::string::npos) {
      message = kIncomplete;  // the connection closed before the announced length arrived
    }
    const bool retry = broke_off || message.starts_with("error sending request");
    return std::unexpected(AttemptFailure{std::move(message), retry});
  }
  if (length && total != *length) return std::unexpected(AttemptFailure{std::string(kIncomplete), true});
  if (closed) return std::unexpected(AttemptFailure{*closed, false});
  emit_voice_download_progress(app, request.voice_id, "downloading", std::nullopt, 1.0, total);
  return {};
}

// Up to kAttempts requests; a cancel ends the download before or during any of them.
std::expected<void, DownloadFailure> fetch_body(AppHandle& app, const DownloadRequest& request,
                                               const fs::path& body_file, const VoiceSampleOptions& options,
                                               const CancelRegistration& cancel) {
  for (int attempt = 0;; ++attempt) {
    if (cancel.cancelled()) return std::unexpected(DownloadFailure{std::string(kCancelledText), true});
    auto done = fetch_body_once(app, request, body_file, options.limits, cancel);
    if (done) return {};
    if (!done.error().retry || attempt == kAttempts - 1) {
      return std::unexpected(DownloadFailure{std::move(done.error().message), done.error().cancelled});
    }
    const auto wait = options.limits.retry_waits[static_cast<std::size_t>(attempt)];
    if (options.pause) {
      options.pause(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
}

// Deletes every entry of the voice folder but the stored sample and its meta.
std::expected<void, std::string> prune_voice_dir(const fs::path& voice_dir) {
  std::error_code error;
  fs::directory_iterator entries(voice_dir, error);
  if (error) return std::unexpected(os_error_text(error));
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    if (name == kSampleFile || name == kMetaFile) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
  return {};
}

// The download's steps up to the answer; the caller handles the failure exit.
std::expected<fs::path, DownloadFailure> run_download(AppHandle& app, const DownloadRequest& request,
                                                      const VoiceSampleOptions& options,
                                                      const CancelRegistration& cancel) {
  const auto checksum = normalize_sha256_checksum(request.expected_checksum);
  if (!checksum) return download_failed(std::string(kNoIntegrityMetadata));
  const auto voice_dir = voice_model_dir(app.paths(), request.voice_id);
  if (!voice_dir) return download_failed(voice_dir.error());
  remove_reference_copies(app.paths(), request.voice_id);

  std::error_code ignored;
  fs::remove_all(*voice_dir, ignored);
  for (const fs::path& dir : {voice_dir->parent_path(), *voice_dir}) {
    if (auto made = ensure_private_dir(dir, FolderLink::followed); !made) {
      return download_failed(write_failure_text(dir, made.error()));
    }
  }
  emit_voice_download_progress(app, request.voice_id, "downloading", std::nullopt, 0.0);

  const fs::path body_file = unique_sibling(*voice_dir / "download.bin", ".bin");
  if (auto fetched = fetch_body(app, request, body_file, options, cancel); !fetched) {
    return std::unexpected(fetched.error());
  }

  emit_voice_download_progress(app, request.voice_id, "extracting", std::nullopt, 0.0);
  auto body = read_file_text(body_file);
  if (!body) return download_failed(body.error());
  fs::remove(body_file, ignored);
  auto audio = sample_audio_from_body(std::move(*body));
  if (!audio) return download_failed(audio.error());

  Sha256 digest;
  digest.update(audio->bytes);
  if (digest.hex() != *checksum) return download_failed(std::string(kIntegrityFailed));
  if (auto stored = write_private_file(*voice_dir / kSampleFile, audio->bytes); !stored) {
    return download_failed(stored.error());
  }
  audio->bytes = {};
  const SampleMeta meta{.version = 1, .checksum = *checksum, .ext = audio->ext, .original_name = audio->original_name};
  if (auto written = write_sample_meta(*voice_dir, meta); !written) return download_failed(written.error());
  if (auto pruned = prune_voice_dir(*voice_dir); !pruned) return download_failed(pruned.error());
  emit_voice_download_progress(app, request.voice_id, "extracting", std::nullopt, 1.0);

  auto copy = make_reference_copy(app.paths(), *voice_dir, request.voice_id, meta.ext);
  if (!copy) return download_failed(copy.error());
  return std::move(*copy);
}

}  // namespace

Json DownloadReply::to_json() const {
  Json reply = {{"ok", ok}};
  if (ref_wav) reply["refWav"] = *ref_wav;
  if (error) reply["error"] = *error;
  if (cancelled) reply["cancelled"] = true;
  return reply;
}

Json CheckReply::to_json() const {
  Json reply = {{"exists", exists}};
  if (ref_wav) reply["refWav"] = *ref_wav;
  reply["checksumMatch"] = ref_wav.has_value();
  return reply;
}

std::expected<CheckRequest, std::string> read_check_request(const nlohmann::json& payload) {
  return read_payload(payload, kCheckShape);
}

std::expected<DownloadRequest, std::string> read_download_request(const nlohmann::json& payload) {
  return read_payload(payload, kDownloadShape);
}

std::expected<CancelRequest, std::string> read_cancel_request(const nlohmann::json& payload) {
  return read_payload(payload, kCancelShape);
}

std::size_t cancel_voice_download(const std::string& voice_id) { return CancelFlags::shared().cancel(voice_id); }

std::expected<CheckReply, std::string> check_voice_model(const AppPaths& paths, const CheckRequest& request) {
  const auto voice_dir = voice_model_dir(paths, request.voice_id);
  if (!voice_dir) return std::unexpected(voice_dir.error());
  std::error_code ignored;
  const bool exists = fs::is_regular_file(*voice_dir / kSampleFile, ignored);
  const auto meta = read_sample_meta(*voice_dir);
  if (!meta) return CheckReply{.exists = false};
  const auto expected = normalize_sha256_checksum(request.expected_checksum);
  if (!expected || !exists || lower_ascii(meta->checksum) != *expected) return CheckReply{.exists = exists};
  const auto copy = make_reference_copy(paths, *voice_dir, request.voice_id, meta->ext);
  return CheckReply{.exists = true, .ref_wav = copy ? std::optional(copy->string()) : std::nullopt};
}

DownloadReply download_voice_model(AppHandle& app, const DownloadRequest& request, const VoiceSampleOptions& options) {
  const bool valid_id = is_valid_voice_id(request.voice_id);
  const CancelRegistration cancel(request.voice_id);
  std::optional<VoiceDownloadLock> lock;
  if (valid_id) lock.emplace(request.voice_id);
  auto stored = run_download(app, request, options, cancel);
  if (stored) {
    emit_voice_download_progress(app, request.voice_id, "done", std::nullopt, 1.0);
    return {.ok = true, .ref_wav = stored->string()};
  }
  if (valid_id) {
    if (const auto voice_dir = voice_model_dir(app.paths(), request.voice_id)) {
      std::error_code ignored;
      fs::remove_all(*voice_dir, ignored);
    }
  }
  emit_voice_download_progress(app, request.voice_id, "error", stored.error().message, 0.0);
  return {.ok = false, .error = stored.error().message, .cancelled = stored.error().cancelled};
}

}  // namespace quavora::app
