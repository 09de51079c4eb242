#include "quavora/soundboard/library.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "mixer_rig.hpp"

namespace quavora::soundboard {
namespace {

using testing::make_sound;

SoundHandle kib(std::size_t n) { return make_sound(std::vector<float>(n * 256, 0.1f)); }  // n KiB

std::vector<std::string> ids(const SoundLibrary& library) {
  std::vector<std::string> out;
  for (const auto& [id, sound] : library.entries()) out.push_back(id);
  return out;
}

TEST(SoundLibrary, EvictsTheLeastRecentlyUsedSoundsNothingElseHolds) {
  SoundLibrary library(10 * 1024);
  library.store("a", kib(3));
  library.store("b", kib(3));
  library.store("c", kib(3));
  EXPECT_TRUE(library.find("a"));   // a is now newer than b
  EXPECT_FALSE(library.find("x"));  // a miss still counts a use
  library.store("d", kib(3));       // 12 KiB: b goes
  EXPECT_EQ(ids(library), (std::vector<std::string>{"a", "c", "d"}));

  // A sound held by a play is skipped; the one just stored is never evicted.
  const SoundHandle playing = library.find("c");
  library.store("e", kib(9));
  EXPECT_EQ(ids(library), (std::vector<std::string>{"c", "e"}));
  EXPECT_FALSE(library.remove("a"));
  EXPECT_TRUE(library.remove("c"));
  EXPECT_EQ(playing.use_count(), 1);  // still playable after leaving the library
}

TEST(SoundLibrary, ReloadingReplacesTheSoundAndRenewsItsStamp) {
  SoundLibrary library(6 * 1024);
  library.store("a", kib(2));
  library.store("b", kib(2));
  const SoundHandle second = kib(2);
  library.store("a", second);
  library.store("c", kib(2));  // 6 KiB: fits
  library.store("d", kib(1));  // b is the oldest
  EXPECT_EQ(ids(library), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(library.find("a"), second);
}

}  // namespace
}  // namespace quavora::soundboard
