#pragma once
// The embedded page table: every file of the page build as a Brotli stream in one blob, found
// by path through a static perfect hash, decoded on each request. Build-time generated code
// (and tests) describe a table with this view.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "context/perfect_hash.hpp"

namespace quavora::app::context {

enum class HashKind : std::uint8_t { script, style };

// The policy source of an inline script or style element of a page: "'sha256-…'".
struct PolicyHash {
  HashKind kind;
  std::string_view source;
};

struct PageEntry {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  std::uint64_t offset = 0;  // of the Brotli stream in the blob
  std::uint64_t size = 0;
  std::uint64_t decoded_size = 0;
  std::uint32_t first_hash = 0;  // the page's inline-element hashes in the hash list
  std::uint32_t hash_count = 0;
};

struct PageTable {
  std::uint64_t seed = 0;
  std::span<const Displacement> buckets;
  std::span<const PageEntry> entries;  // by slot
  std::span<const PolicyHash> hashes;
  std::span<const std::uint8_t> blob;

  // The entry stored under exactly `path` (bytes compared, case included); null when none is.
  const PageEntry* find(std::string_view path) const;
  // The policy hashes recorded for the page at `path`; empty for other files and unknown paths.
  std::span<const PolicyHash> policy_hashes(std::string_view path) const;
  // The entry's file, decoded.
  std::expected<std::string, std::string> decode(const PageEntry& entry) const;
};

// Decodes a whole Brotli stream that must give `decoded_size` bytes, in 4 KiB steps.
std::expected<std::string, std::string> brotli_decode(std::span<const std::uint8_t> stream,
                                                      std::uint64_t decoded_size);

}  // namespace quavora::app::context
