#include "quavora/common/sha256.hpp"

#include <gtest/gtest.h>

namespace quavora {
namespace {

constexpr std::string_view kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Asking for the digest leaves the running one intact: again the same, and bytes added later
// count with those before.
TEST(Sha256, DigestCanBeAskedAgainAndContinued) {
  Sha256 digest;
  EXPECT_EQ(digest.hex(), kEmpty);
  digest.update("ab");
  (void)digest.hex();
  digest.update("c");
  EXPECT_EQ(digest.hex(), kAbc);
  EXPECT_EQ(digest.hex(), kAbc);
}

}  // namespace
}  // namespace quavora
