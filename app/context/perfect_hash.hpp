#pragma once
// A static perfect hash from text keys to the slots 0..n-1: the key's hash selects a bucket,
// the bucket's two displacements combine with the hash to give the slot. Built once at build
// time; looking a key up costs one hash and one comparison of the stored key.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::app::context {

struct KeyHash {
  std::uint32_t bucket;  // before reduction to the bucket count
  std::uint32_t f1;
  std::uint32_t f2;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

KeyHash hash_key(std::string_view key, std::uint64_t seed);

// The slot of a key with hash `hash` in a table of `size` slots (size > 0, buckets not empty).
inline std::uint32_t slot_of(const KeyHash& hash, std::span<const Displacement> buckets, std::uint32_t size) {
  const Displacement& d = buckets[hash.bucket % buckets.size()];
  return static_cast<std::uint32_t>((hash.f2 + std::uint64_t{d.d1} * hash.f1 + d.d2) % size);
}

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<Displacement> buckets;
  std::vector<std::uint32_t> slots;  // slots[slot] = index of the key stored there
};

// The same keys always give the same table. Fails on a repeated key.
std::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace quavora::app::context
