#include "context/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quavora::app::context {
namespace {

std::vector<std::string> names(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  return out;
}

TEST(PerfectHash, EveryKeyHasASlotOfItsOwnFromOneToTenThousandKeys) {
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{94}, std::size_t{10000}}) {
    const auto owned = names(count);
    const std::vector<std::string_view> keys(owned.begin(), owned.end());
    const auto table = build_perfect_hash(keys);
    ASSERT_TRUE(table) << table.error();
    ASSERT_EQ(table->slots.size(), count);
    std::set<std::uint32_t> stored(table->slots.begin(), table->slots.end());
    EXPECT_EQ(stored.size(), count) << "every key stored exactly once";
    for (std::uint32_t key = 0; key < count; ++key) {
      const auto slot = slot_of(hash_key(keys[key], table->seed), table->buckets, static_cast<std::uint32_t>(count));
      ASSERT_EQ(table->slots[slot], key) << keys[key];
    }
    // The same keys in another order give the same slots for each key.
    std::vector<std::string_view> reversed(keys.rbegin(), keys.rend());
    const auto again = build_perfect_hash(reversed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->seed, table->seed);
    for (std::uint32_t slot = 0; slot < count; ++slot) {
      EXPECT_EQ(reversed[again->slots[slot]], keys[table->slots[slot]]);
    }
  }
}

TEST(PerfectHash, RefusesARepeatedKeyAndHoldsNothingForNoKeys) {
  const std::vector<std::string_view> twice = {"/a.js", "/b.js", "/a.js"};
  EXPECT_EQ(build_perfect_hash(twice).error(), "The key /a.js appears twice.");
  const auto empty = build_perfect_hash({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->slots.empty());
}

}  // namespace
}  // namespace quavora::app::context
