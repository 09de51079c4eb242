#include "model_package/package_writer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "quavora/common/sha256.hpp"
#include "quavora/common/atomic_file.hpp"

namespace quavora::engine {
namespace {

constexpr std::size_t kChunk = 4 * 1024 * 1024;  // file bytes split per round (a multiple of every lane count)

std::string system_text() { return std::strerror(errno); }


// One lane being compressed into its file, in frames of at most `frame_bytes` input bytes.
class LaneSink {
 public:
  LaneSink() = default;
  LaneSink(LaneSink&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        context_(std::move(other.context_)),
        out_(std::move(other.out_)),
        sha_(std::move(other.sha_)),
        size_(other.size_),
        in_frame_(other.in_frame_),
        frames_(other.frames_),
        frame_bytes_(other.frame_bytes_) {}
  LaneSink& operator=(LaneSink&&) = delete;
  ~LaneSink() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, std::string> open(const std::filesystem::path& path, int level, std::uint64_t frame_bytes) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return std::unexpected(system_text());
    context_.reset(ZSTD_createCCtx());
    if (!context_) return std::unexpected(std::string("zstd context could not be created"));
    if (const auto rc = ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, level); ZSTD_isError(rc)) {
      return std::unexpected(std::string(ZSTD_getErrorName(rc)));
    }
    out_.resize(ZSTD_CStreamOutSize());
    frame_bytes_ = frame_bytes;
    return {};
  }

  std::expected<void, std::string> put(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      std::size_t take = size;
      if (frame_bytes_ > 0) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, frame_bytes_ - in_frame_));
      if (auto done = compress(data, take, ZSTD_e_continue); !done) return done;
      in_frame_ += take;
      data += take;
      size -= take;
      if (frame_bytes_ > 0 && in_frame_ == frame_bytes_) {
        if (auto done = end_frame(); !done) return done;
      }
    }
    return {};
  }

  // Ends the open frame (or writes one empty frame for an empty lane) and closes the file.
  std::expected<Lane, std::string> finish(std::uint64_t index, std::string file) {
    if (in_frame_ > 0 || frames_ == 0) {
      if (auto done = end_frame(); !done) return std::unexpected(done.error());
    }
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(system_text());
    return Lane{.index = index, .file = std::move(file), .size = size_, .sha256 = sha_->hex()};
  }

 private:
  struct FreeContext {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
  };

  std::expected<void, std::string> end_frame() {
    if (auto done = compress(nullptr, 0, ZSTD_e_end); !done) return done;
    in_frame_ = 0;
    ++frames_;
    return {};
  }

  std::expected<void, std::string> compress(const unsigned char* data, std::size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer out{out_.data(), out_.size(), 0};
      const std::size_t left = ZSTD_compressStream2(context_.get(), &out, &in, mode);
      if (ZSTD_isError(left)) return std::unexpected(std::string(ZSTD_getErrorName(left)));
      if (auto written = write(out.dst, out.pos); !written) return written;
      const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return {};
    }
  }

  std::expected<void, std::string> write(const void* data, std::size_t size) {
    sha_->update(data, size);
    size_ += size;
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd_, bytes, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_text());
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  int fd_ = -1;
  std::unique_ptr<ZSTD_CCtx, FreeContext> context_;
  std::vector<unsigned char> out_;
  std::unique_ptr<Sha256> sha_ = std::make_unique<Sha256>();
  std::uint64_t size_ = 0;
  std::uint64_t in_frame_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t frame_bytes_ = 0;
};

}  // namespace

PackageWriter::PackageWriter(std::filesystem::path model_root) : root_(std::move(model_root)) {}

std::expected<void, std::string> PackageWriter::add(std::string key, const ByteSource& source,
                                                    const LaneOptions& options) {
  const std::uint64_t lane_count = options.lane_count;
  if (lane_count == 0 || kChunk % lane_count != 0) return std::unexpected(std::string("unsupported lane count"));
  const std::size_t entry_number = package_.encoded_files.size();

  std::vector<LaneSink> sinks(lane_count);
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < lane_count; ++k) {
    names.push_back("lane-" + std::to_string(entry_number) + "-" + std::to_string(k) + ".zst");
    if (auto opened = sinks[k].open(root_ / names.back(), options.level, options.frame_bytes); !opened) return opened;
  }

  const auto chunk = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
  const auto lane = std::make_unique_for_overwrite<unsigned char[]>(kChunk / lane_count);
  Sha256 whole;
  std::uint64_t total = 0;
  for (bool end = false; !end;) {
    // Fill the chunk completely, so every chunk but the last starts a new row of lanes.
    std::size_t filled = 0;
    while (filled < kChunk) {
      auto n = source(std::span(chunk.get() + filled, kChunk - filled));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) {
        end = true;
        break;
      }
      filled += *n;
    }
    whole.update(chunk.get(), filled);
    total += filled;
    for (std::uint64_t k = 0; k < lane_count; ++k) {
      std::size_t size = 0;
      for (std::size_t i = k; i < filled; i += lane_count) lane[size++] = chunk[i];
      if (auto put = sinks[k].put(lane.get(), size); !put) return put;
    }
  }

  EncodedFile entry{.file = key,
                    .encoding = options.encoding,
                    .sha256 = whole.hex(),
                    .uncompressed_size = total,
                    .lane_count = lane_count};
  for (std::uint64_t k = 0; k < lane_count; ++k) {
    auto finished = sinks[k].finish(k, names[k]);
    if (!finished) return std::unexpected(finished.error());
    entry.lanes.push_back(std::move(*finished));
  }
  package_.encoded_files.emplace_back(std::move(key), std::move(entry));
  return {};
}

std::expected<void, std::string> PackageWriter::add_bytes(std::string key, std::string_view bytes,
                                                          const LaneOptions& options) {
  return add(
      std::move(key),
      [&bytes](std::span<unsigned char> out) -> std::expected<std::size_t, std::string> {
        const std::size_t n = std::min(out.size(), bytes.size());
        std::memcpy(out.data(), bytes.data(), n);
        bytes.remove_prefix(n);
        return n;
      },
      options);
}

std::expected<void, std::string> PackageWriter::add_file(std::string key, const std::filesystem::path& source,
                                                         const LaneOptions& options) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text());
  auto added = add(
      std::move(key),
      [fd](std::span<unsigned char> out) -> std::expected<std::size_t, std::string> {
        for (;;) {
          const ssize_t n = ::read(fd, out.data(), out.size());
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return std::unexpected(system_text());
        }
      },
      options);
  ::close(fd);
  return added;
}

std::expected<void, std::string> PackageWriter::finish() const {
  return write_file_atomic(root_ / kModelPackageDescriptor, descriptor_text(package_) + "\n");
}

std::string descriptor_text(const ModelPackage& package) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : package.encoded_files) {
    nlohmann::ordered_json lanes = nlohmann::ordered_json::array();
    for (const Lane& lane : entry.lanes) {
      lanes.push_back({{"index", lane.index}, {"file", lane.file}, {"size", lane.size}, {"sha256", lane.sha256}});
    }
    files[key] = {{"file", entry.file},
                  {"encoding", entry.encoding},
                  {"sha256", entry.sha256},
                  {"uncompressedSize", entry.uncompressed_size},
                  {"laneCount", entry.lane_count},
                  {"lanes", std::move(lanes)}};
  }
  const nlohmann::ordered_json descriptor = {{"formatVersion", package.format_version},
                                             {"encodedFiles", std::move(files)}};
  return descriptor.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex();
}

}  // namespace quavora::engine
