#include "services/sample_package.hpp"

#include "engine_control/file_io.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

namespace quavora::app {
namespace {

constexpr std::uint64_t kAudioLimit = 134'217'728;
constexpr std::uint64_t kExpandedLimit = 268'435'456;
constexpr zip_int64_t kEntryLimit = 128;
constexpr std::string_view kUnsupported = "The downloaded voice sample has an unsupported format.";
constexpr std::string_view kSampleTooLarge = "The downloaded voice sample is unexpectedly large.";
constexpr std::string_view kTooManyFiles = "The downloaded voice package contains too many files.";
constexpr std::string_view kExpandsTooFar = "The downloaded voice package expands beyond the allowed size.";
constexpr std::string_view kUnsafePath = "The downloaded voice package contains an unsafe path.";
constexpr std::string_view kNoAudio = "No audio file was found in the downloaded voice package.";
constexpr std::array<std::string_view, 5> kAudioExtensions = {"flac", "wav", "mp3", "ogg", "m4a"};

std::string reader_message(zip_error_t* error) {
  std::string message = zip_error_strerror(error);
  zip_error_fini(error);
  return message;
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The non-empty components of an entry name split at "/".
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// A name that is absolute, holds a NUL, or whose ".." steps climb above the archive's root.
bool is_unsafe(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.find('\0') != std::string_view::npos) return true;
  long depth = 0;
  for (const auto part : components(name)) {
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (part != ".") {
      ++depth;
    }
  }
  return false;
}

// The lower-cased audio extension of a name worth taking; none for folders, hidden entries,
// "__MACOSX" and other files.
std::optional<std::string> candidate_extension(std::string_view name) {
  if (name.empty() || name.back() == '/' || name.back() == '\\') return std::nullopt;
  const auto parts = components(name);
  if (parts.empty()) return std::nullopt;
  for (const auto part : parts) {
    if (part.front() == '.' || part == "__MACOSX") return std::nullopt;
  }
  const std::string_view file = parts.back();
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = lower_ascii(file.substr(dot + 1));
  if (std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) == kAudioExtensions.end()) return std::nullopt;
  return ext;
}

struct Candidate {
  std::string path;
  zip_uint64_t index = 0;
  std::string ext;
  std::uint64_t size = 0;

  bool operator<(const Candidate& other) const {
    return std::tie(path, index, ext) < std::tie(other.path, other.index, other.ext);
  }
};

std::expected<std::string, std::string> read_entry(zip_t* archive, const Candidate& entry) {
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, entry.index, 0));
  if (!file) return std::unexpected(std::string(zip_strerror(archive)));
  std::string bytes(entry.size, '\0');
  std::uint64_t filled = 0;
  for (;;) {
    // One byte of room beyond the declared size shows an entry that holds more than it says.
    char spare = 0;
    char* into = filled < bytes.size() ? bytes.data() + filled : &spare;
    const zip_uint64_t room = filled < bytes.size() ? bytes.size() - filled : 1;
    const zip_int64_t got = zip_fread(file.get(), into, room);
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(file.get())));
    if (got == 0) break;
    if (into == &spare) {
      zip_error_t error;
      zip_error_init_with_code(&error, ZIP_ER_INCONS);
      return std::unexpected(reader_message(&error));
    }
    filled += static_cast<std::uint64_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::expected<SampleAudio, std::string> audio_from_package(const std::string& body) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(body.data(), body.size(), 0, &error);
  if (source == nullptr) return std::unexpected(reader_message(&error));
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    return std::unexpected(reader_message(&error));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count > kEntryLimit) return std::unexpected(std::string(kTooManyFiles));
  std::uint64_t expanded = 0;
  std::vector<Candidate> candidates;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) return std::unexpected(std::string(zip_strerror(archive.get())));
    const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    expanded = size > UINT64_MAX - expanded ? UINT64_MAX : expanded + size;
    if (expanded > kExpandedLimit) return std::unexpected(std::string(kExpandsTooFar));
    const std::string_view name = (stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr ? stat.name : "";
    if (is_unsafe(name)) return std::unexpected(std::string(kUnsafePath));
    if (auto ext = candidate_extension(name)) candidates.push_back({std::string(name), index, std::move(*ext), size});
  }
  if (candidates.empty()) return std::unexpected(std::string(kNoAudio));
  const Candidate& chosen = *std::min_element(candidates.begin(), candidates.end());
  if (chosen.size > kAudioLimit) return std::unexpected(std::string(kSampleTooLarge));

  auto bytes = read_entry(archive.get(), chosen);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return SampleAudio{.bytes = std::move(*bytes),
                     .ext = "." + chosen.ext,
                     .original_name = std::string(components(chosen.path).back())};
}

}  // namespace

std::optional<std::string_view> sniff_audio_extension(std::string_view b) {
  const auto at = [&](std::size_t offset, std::string_view text) { return b.substr(offset, text.size()) == text; };
  if (b.size() >= 12 && at(0, "RIFF") && at(8, "WAVE")) return ".wav";
  if (b.size() >= 4 && at(0, "fLaC")) return ".flac";
  if (at(0, "ID3") || (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) >= 0xE0)) {
    return ".mp3";
  }
  if (b.size() >= 4 && at(0, "OggS")) return ".ogg";
  if (b.size() >= 13 && at(4, "ftyp")) return ".m4a";
  return std::nullopt;
}

std::expected<SampleAudio, std::string> sample_audio_from_body(std::string body) {
  if (body.starts_with("PK")) return audio_from_package(body);
  const auto ext = body.size() >= 2 ? sniff_audio_extension(body) : std::nullopt;
  if (!ext) return std::unexpected(std::string(kUnsupported));
  if (body.size() > kAudioLimit) return std::unexpected(std::string(kSampleTooLarge));
  return SampleAudio{.bytes = std::move(body), .ext = std::string(*ext), .original_name = "sample" + std::string(*ext)};
}

}  // namespace quavora::app
