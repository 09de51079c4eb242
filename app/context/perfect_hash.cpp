#include "context/perfect_hash.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace quavora::app::context {
namespace {

// Keys per bucket on average: small buckets find free slots quickly.
constexpr std::size_t kKeysPerBucket = 5;
// Seeds tried before giving up; a table of distinct keys almost always works with the first.
constexpr std::uint64_t kSeeds = 64;
constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// FNV-1a over the bytes from a seeded start, finished with a full-avalanche mix.
std::uint64_t hash64(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
  for (const unsigned char byte : key) {
    h ^= byte;
    h *= 0x100000001b3ULL;
  }
  return mix(h ^ key.size());
}

// Places every bucket, largest first, at the first displacement pair whose slots are all free.
bool place(const std::vector<KeyHash>& hashes, std::size_t bucket_count, PerfectHash& table) {
  const auto size = static_cast<std::uint32_t>(hashes.size());
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t key = 0; key < size; ++key) buckets[hashes[key].bucket % bucket_count].push_back(key);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  table.buckets.assign(bucket_count, Displacement{0, 0});
  table.slots.assign(size, kFree);
  // Slots taken by the pair being tried, marked with the try's number.
  std::vector<std::uint64_t> trial(size, 0);
  std::uint64_t attempt = 0;
  for (const std::size_t b : order) {
    const auto& keys = buckets[b];
    if (keys.empty()) break;  // sorted by size: the rest are empty too
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < size && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < size && !placed; ++d2) {
        ++attempt;
        const Displacement d{d1, d2};
        const auto fits = std::ranges::all_of(keys, [&](std::uint32_t key) {
          const KeyHash& h = hashes[key];
          const auto slot = static_cast<std::uint32_t>((h.f2 + std::uint64_t{d.d1} * h.f1 + d.d2) % size);
          if (table.slots[slot] != kFree || trial[slot] == attempt) return false;
          trial[slot] = attempt;
          return true;
        });
        if (!fits) continue;
        table.buckets[b] = d;
        for (const std::uint32_t key : keys) table.slots[slot_of(hashes[key], table.buckets, size)] = key;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  const std::uint64_t a = hash64(key, seed);
  const std::uint64_t b = hash64(key, seed ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

std::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string_view> keys) {
  if (keys.size() >= kFree) return std::unexpected(std::string("Too many keys for one table."));
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::ranges::sort(sorted);
  if (const auto twice = std::ranges::adjacent_find(sorted); twice != sorted.end()) {
    return std::unexpected("The key " + std::string(*twice) + " appears twice.");
  }
  PerfectHash table;
  if (keys.empty()) return table;
  const std::size_t bucket_count = (keys.size() + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<KeyHash> hashes(keys.size());
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    table.seed = seed;
    std::ranges::transform(keys, hashes.begin(), [seed](std::string_view key) { return hash_key(key, seed); });
    if (place(hashes, bucket_count, table)) return table;
  }
  return std::unexpected("No perfect hash was found for the " + std::to_string(keys.size()) + " keys.");
}

}  // namespace quavora::app::context
