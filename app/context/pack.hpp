#pragma once
// Build time: packs a page build into the page table (one blob of Brotli streams, a perfect
// hash over the paths, the policy hashes of inline scripts and styles) and writes it out with
// the resolved configuration as generated C++ and an assembly file that includes the blob.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/config.hpp"
#include "context/page_table.hpp"

namespace quavora::app::context {

struct PackedHash {
  HashKind kind;
  std::string source;

  bool operator==(const PackedHash&) const = default;
};

struct PackedFile {
  std::string path;
  std::string content_type;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t decoded_size = 0;
  std::vector<PackedHash> hashes;
};

struct PackedPages {
  std::string blob;  // the Brotli streams, in path order
  std::uint64_t seed = 0;
  std::vector<Displacement> buckets;
  std::vector<PackedFile> entries;  // by slot
};

// A file of the page set: its path ("/assets/app.js") and bytes.
using PageSource = std::pair<std::string, std::string>;

// The Content-Type for a path, by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// The policy sources ("'sha256-…'") of the inline script and style elements of an HTML page, in
// document order, each once; scripts with a src attribute are not inline.
std::vector<PackedHash> inline_element_hashes(std::string_view html);

// Files from this size on are compressed once and their streams kept in the cache folder.
inline constexpr std::size_t kCachedFileSize = std::size_t{1} << 20;

// Packs the files; the same files always give the same bytes. Fails on a repeated path. With a
// cache folder, the streams of large files are taken from it where it holds them and added to it
// where not.
std::expected<PackedPages, std::string> pack_files(std::vector<PageSource> files,
                                                   const std::filesystem::path& cache = {});

// Every regular file under `dist`, by its path relative to it. Links and special files are
// refused, so nothing outside the folder can be embedded.
std::expected<std::vector<PageSource>, std::string> read_page_files(const std::filesystem::path& dist);

// The window icon: a 512 x 512 PNG as raw RGBA bytes.
std::expected<std::string, std::string> read_window_icon(const std::filesystem::path& png);

// The view that lookups use; valid while `pages` and `storage` are.
struct PageTableStorage {
  std::vector<PageEntry> entries;
  std::vector<PolicyHash> hashes;
};
PageTable page_table_view(const PackedPages& pages, PageTableStorage& storage);

struct GeneratedFiles {
  std::string blob;       // "pages.bin": the page streams, then the window icon
  std::string source;     // "pages_table.cpp"
  std::string assembly;   // "pages_blob.S": includes "pages.bin" from the include path
};

inline constexpr std::string_view kBlobFile = "pages.bin";
inline constexpr std::string_view kSourceFile = "pages_table.cpp";
inline constexpr std::string_view kAssemblyFile = "pages_blob.S";

// Fails when the page set lacks the window's page.
std::expected<GeneratedFiles, std::string> generate_files(const PackedPages& pages, const ContextConfig& config,
                                                          std::string_view icon_rgba);

}  // namespace quavora::app::context
