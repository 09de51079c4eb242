#include "engine_control/model_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/app_handle.hpp"
#include "core/text.hpp"
#include "engine_control/downloads.hpp"
#include "engine_control/engine_client.hpp"
#include "engine_control/engine_launch.hpp"
#include "engine_control/engine_log.hpp"
#include "engine_control/engine_status.hpp"
#include "engine_control/file_io.hpp"
#include "engine_control/runtime_files.hpp"
#include "quavora/common/os_error.hpp"
#include "quavora/common/utf8.hpp"

namespace quavora::app {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// (factor × total) / 4, saturating.
std::uint64_t quarters(std::uint64_t factor, std::uint64_t total) {
  std::uint64_t whole;
  if (__builtin_mul_overflow(factor, total / 4, &whole)) return UINT64_MAX;
  return saturating_add(whole, factor * (total % 4) / 4);
}

// Bytes in tenths of 2^30, rounded up or down.
std::uint64_t gib_tenths(std::uint64_t bytes, bool round_up) {
  const std::uint64_t rest = (bytes % kGiB) * 10;
  return bytes / kGiB * 10 + rest / kGiB + (round_up && rest % kGiB != 0 ? 1 : 0);
}

// Tenths written as "X.Y GB".
std::string gigabytes(std::uint64_t tenths) {
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

std::string seconds_text(Clock::duration elapsed) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f", std::chrono::duration<double>(elapsed).count());
  return text.data();
}

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// A hard link of `from` at `to`, or a copy into a new file when the link cannot be made. Never
// writes into an existing file: what is there may share its data with the seed or the downloads.
std::expected<void, std::string> link_or_copy(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  const process::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(os_error_text(errno));
  const process::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) return std::unexpected(os_error_text(errno));
  const auto block = std::make_unique_for_overwrite<char[]>(kMiB);
  for (;;) {
    const ssize_t got = ::read(in.get(), block.get(), kMiB);
    if (got < 0 && errno == EINTR) continue;
    std::expected<void, std::string> written;
    if (got < 0) {
      written = std::unexpected(os_error_text(errno));
    } else if (got == 0) {
      return {};
    } else {
      written = write_all(out.get(), std::string_view(block.get(), static_cast<std::size_t>(got)));
    }
    if (!written) {
      remove_quietly(to);
      return written;
    }
  }
}

bool seed_matches_exactly(const ModelSeedSource& seed, const Release& release) {
  return std::ranges::all_of(release.model_files, [&](const ModelFileArtifact& file) {
    const auto relative = is_safe_model_path(file.path);
    if (!relative || regular_file_size(seed.dir / *relative) != file.size) return false;
    if (file.path != "model-package.json") return true;
    const auto digest = sha256_file_hex(seed.dir / *relative);
    return digest && *digest == lower_ascii(file.sha256);
  });
}

// The installation's working status and where it goes (nowhere in the background).
struct Progress {
  AppHandle& app;
  NativeEngineState& state;
  const bool background;
  EngineRuntimeStatus working;

  void publish() {
    if (background) return;
    working.updated_at = now_unix_ms();
    publish_engine_runtime_status(app, state, working);
  }
  void set(std::string_view phase, std::string_view message, std::optional<double> progress) {
    working.phase = phase;
    working.message = message;
    working.progress = progress;
  }
  ProgressPublisher publisher() {
    if (background) return {};
    return [this](const EngineRuntimeStatus& status) { publish_engine_runtime_status(app, state, status); };
  }
};

// Links or copies the seed's files into the download folder with their markers, so only what
// the seed lacks is downloaded. Answers how many files it covered.
std::expected<std::size_t, std::string> copy_from_seed(const ModelSeedSource& seed, const Release& release,
                                                      const fs::path& download_dir, std::uint64_t total,
                                                      Progress& progress, const EngineControlLimits& limits) {
  progress.set("verifying", "Preparing the included voice model\u2026", progress.working.progress);
  progress.publish();
  std::error_code error;
  fs::create_directories(download_dir, error);
  if (error) return std::unexpected(os_error_text(error));

  std::uint64_t processed = 0;
  std::size_t counted = 0;
  auto last_publish = Clock::now();
  for (const auto& file : release.model_files) {
    const auto relative = is_safe_model_path(file.path);
    if (!relative) return std::unexpected(relative.error());
    const fs::path destination = download_dir / *relative;
    const fs::path marker = verified_marker_path(destination);
    const fs::path source = seed.dir / *relative;
    processed += file.size;
    if (regular_file_size(destination) == file.size && is_verified_marker_current(marker, file)) {
      ++counted;
    } else if (regular_file_size(source) == file.size) {
      fs::create_directories(destination.parent_path(), error);
      if (error) return std::unexpected(os_error_text(error));
      remove_quietly(destination);
      remove_quietly(marker);
      if (link_or_copy(source, destination)) {
        const auto digest = sha256_file_hex(destination);
        if (digest && *digest == lower_ascii(file.sha256)) {
          if (auto written = write_verified_marker(marker, file); !written) return std::unexpected(written.error());
          ++counted;
        } else {
          remove_quietly(destination);
        }
      }
    }
    if (Clock::now() - last_publish >= limits.progress_interval) {
      last_publish = Clock::now();
      progress.working.progress = static_cast<double>(processed) / static_cast<double>(total) * 0.88;
      progress.publish();
    }
  }
  return counted;
}

}  // namespace

std::uint64_t model_disk_requirement(const std::optional<std::string>& precision, std::uint64_t total,
                                     std::uint64_t remaining) {
  if (precision == "coreml-fp32") {
    return saturating_add(saturating_add(std::max(remaining, 5 * kGiB / 2), quarters(7, total)), 512 * kMiB);
  }
  return saturating_add(saturating_add(remaining, quarters(5, total)), 512 * kMiB);
}

std::string disk_space_message(std::uint64_t required, std::uint64_t available) {
  return "Not enough disk space for voice model installation: " + gigabytes(gib_tenths(required, true)) +
         " needed, " + gigabytes(gib_tenths(available, false)) + " free on the app data drive. Free up space and retry.";
}

std::expected<std::string, std::string> install_model_files(AppHandle& app, NativeEngineState& state,
                                                            const Release& release, const EngineDescriptor& descriptor,
                                                            const fs::path& model_root,
                                                            const std::optional<ModelSeedSource>& seed, bool background) {
  const EngineControlLimits& limits = state.limits;
  const auto data = engine_data_dir(app.paths());
  if (!data) return std::unexpected(data.error());
  std::error_code error;
  fs::remove_all(*data / "staging", error);
  const auto started = Clock::now();
  const fs::path downloads = *data / "downloads";
  const fs::path staging = *data / "staging" / (release.model_version + "-" + std::to_string(now_unix_ms()));
  for (const fs::path& dir : {downloads, staging}) {
    fs::create_directories(dir, error);
    if (error) return std::unexpected(os_error_text(error));
  }

  std::uint64_t total = 0;
  for (const auto& file : release.model_files) {
    if (__builtin_add_overflow(total, file.size, &total)) {
      return std::unexpected(std::string("The model file manifest is too large."));
    }
  }
  if (total == 0) return std::unexpected(std::string("The model file manifest is empty."));

  const std::string download_name = "model-files-" + release.model_version;
  const fs::path download_dir = downloads / download_name;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(downloads, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (is_valid_utf8(name) && name.starts_with("model-files-") && name != download_name &&
        it->is_directory(kind_error)) {
      stale.push_back(it->path());
    }
  }
  for (const auto& path : stale) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }

  EngineRuntimeStatus working = new_runtime_status(kEngineVariant, "downloading", "Downloading Quavora voice models\u2026");
  working.total_bytes = total;
  working.engine_version = descriptor.engine_version;
  working.model_version = release.model_version;
  Progress progress{app, state, background, std::move(working)};

  const bool exact_seed = seed && seed_matches_exactly(*seed, release);
  std::uint64_t remaining = 0;
  if (!exact_seed) {
    std::uint64_t present = 0;
    for (const auto& file : release.model_files) {
      const auto relative = is_safe_model_path(file.path);
      if (!relative) continue;
      if (const auto size = regular_file_size(download_dir / *relative)) present += std::min(*size, file.size);
    }
    remaining = total > present ? total - present : 0;
  }
  const std::uint64_t required = model_disk_requirement(release.model_precision, total, remaining);
  if (!background) state.disk_requirement.replace(required);
  if (const auto available = state.disk_space(*data); available && *available < required) {
    return std::unexpected(disk_space_message(required, *available));
  }

  std::string source = "download";
  fs::path source_root = download_dir;
  if (exact_seed) {
    source = "seed";
    source_root = seed->dir;
  } else if (seed) {
    const auto counted = copy_from_seed(*seed, release, download_dir, total, progress, limits);
    if (!counted) return std::unexpected(counted.error());
    const std::size_t files = release.model_files.size();
    source = *counted == files ? "seed" : *counted > 0 ? "partial" : "download";
    if (source != "seed") {
      emit_voice_transform_log(app, "warn",
                               "The included voice model covered " + std::to_string(*counted) + " of " +
                                   std::to_string(files) + " files; downloading the rest.");
    }
  }

  if (exact_seed) {
    progress.set("preparing", "Preparing the included voice model\u2026", 0.2);
  } else if (source != "seed") {
    progress.set("downloading", "Downloading Quavora voice models\u2026", progress.working.progress);
    progress.publish();
    PerformanceTrace trace = start_performance_trace(app, "model_download", kEngineVariant,
                                                     fs::exists(download_dir, error) ? "resumed" : "cold", total);
    auto downloaded = download_model_files(release.model_files, download_dir, total, progress.working,
                                           progress.publisher(), limits, shared_http_client());
    if (!downloaded) {
      emit_performance_trace(trace);
      return std::unexpected(downloaded.error());
    }
    trace.outcome = "success";
    emit_performance_trace(trace);
    progress.set("extracting", "Installing Quavora voice models\u2026", progress.working.progress);
  }
  progress.publish();

  for (const auto& file : release.model_files) {
    const auto relative = is_safe_model_path(file.path);
    if (!relative) return std::unexpected(relative.error());
    const fs::path staged = staging / *relative;
    fs::create_directories(staged.parent_path(), error);
    if (error) return std::unexpected(os_error_text(error));
    if (auto linked = link_or_copy(source_root / *relative, staged); !linked) return std::unexpected(linked.error());
  }
  const auto delivered = Clock::now() - started;

  if (exact_seed) {
    progress.working.progress = 0.4;
  } else {
    progress.set("verifying", "Verifying Quavora voice models\u2026", 0.93);
    progress.working.downloaded_bytes = total;
    progress.publish();
    progress.set("extracting", "Installing Quavora voice models\u2026", 0.95);
    progress.publish();
    progress.set("extracting", "Optimizing Quavora voice models\u2026", 0.97);
  }
  progress.publish();

  const auto runtime = is_safe_runtime_path(descriptor.runtime);
  if (!runtime) return std::unexpected(runtime.error());
  const auto executable = is_safe_runtime_path(descriptor.executable);
  if (!executable) return std::unexpected(executable.error());
  EngineCommand command = build_engine_command(app.paths(), descriptor.engine_root / *executable,
                                               descriptor.engine_root / *runtime);
  command.working_directory = descriptor.engine_root;
  for (const char* name : {"QUAVORA_CPU_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "VECLIB_MAXIMUM_THREADS",
                           "NUMEXPR_NUM_THREADS"}) {
    command.set_env(name, "2");
  }
  command.args.insert(command.args.end(), {"decode-model", "--model-root", staging.string()});
  const auto decode_started = Clock::now();
  const auto decoded = process::run(command.spawn_options(process::Stdin::null),
                                    {.time_limit = limits.decode_time_limit, .terminate_grace = limits.terminate_wait});
  if (!decoded) return std::unexpected(decoded.error());
  const auto decode_time = Clock::now() - decode_started;
  if (!decoded->status.success()) {
    if (exact_seed) {
      fs::remove_all(seed->dir, error);
      emit_voice_transform_log(app, "warn",
                               "The included voice model failed verification and was removed; the model will be "
                               "downloaded.");
    }
    const std::string detail = decoded->timed_out ? std::string("The model decoder did not finish in time.")
                                                  : trim_space(utf8_lossy(decoded->err));
    return std::unexpected("Could not prepare the voice models. " + detail);
  }

  fs::create_directories(model_root.parent_path(), error);
  if (error) return std::unexpected(os_error_text(error));
  const fs::path previous = previous_model_root(model_root);
  // The activated root is never removed: with it in the way, the move below fails instead.
  const bool previous_is_active = is_active_model_root(*data, previous);
  if (!previous_is_active) fs::remove_all(previous, error);
  if (fs::exists(fs::symlink_status(model_root, error))) {
    fs::rename(model_root, previous, error);
    if (error) return std::unexpected(os_error_text(error));
  }
  fs::rename(staging, model_root, error);
  if (error) {
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(previous, ignored))) fs::rename(previous, model_root, ignored);
    return std::unexpected(os_error_text(error));
  }

  if (!previous_is_active) fs::remove_all(previous, error);
  fs::remove_all(download_dir, error);
  emit_voice_transform_log(app, "info",
                           "Model installation completed via " + source + " in " + seconds_text(Clock::now() - started) +
                               "s (delivery/verification " + seconds_text(delivered) + "s, decode " +
                               seconds_text(decode_time) + "s).");
  return source;
}

}  // namespace quavora::app
