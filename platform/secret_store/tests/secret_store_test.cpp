#include <gtest/gtest.h>

#include "private_keyring.hpp"
#include "quavora/platform/secret_store.hpp"

namespace quavora::platform {
namespace {

class SessionSecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUAVORA_USE_KEYRING_SKIP_OR_FAIL(testing::use_private_keyring());
  }
  void TearDown() override { (void)testing::unlock_private_keyring(); }

  std::unique_ptr<SecretStore> store = session_secret_store({.call_timeout = std::chrono::seconds(20)});
};

TEST_F(SessionSecretStoreTest, StoresFindsAndReplacesByServiceAndAccount) {
  const auto missing = store->find("svc.roundtrip", "ana");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SecretFailure::not_found) << missing.error().detail;

  ASSERT_TRUE(store->store("svc.roundtrip", "ana", "Test item", "first secret"));
  ASSERT_TRUE(store->store("svc.roundtrip", "ben", "Test item", "other account"));
  EXPECT_EQ(store->find("svc.roundtrip", "ana").value_or("?"), "first secret");
  ASSERT_TRUE(store->store("svc.roundtrip", "ana", "Test item", "second secret"));
  EXPECT_EQ(store->find("svc.roundtrip", "ana").value_or("?"), "second secret");
  EXPECT_EQ(store->find("svc.roundtrip", "ben").value_or("?"), "other account");
  EXPECT_EQ(store->find("svc.other", "ana").error().kind, SecretFailure::not_found);
}

TEST_F(SessionSecretStoreTest, LockedKeyringAnswersLockedNeverNotFound) {
  ASSERT_TRUE(store->store("svc.locked", "ana", "Test item", "kept"));
  ASSERT_TRUE(testing::lock_private_keyring());

  // No prompt can be shown here, so the unlock is refused.
  const auto locked = store->find("svc.locked", "ana");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, SecretFailure::locked) << locked.error().detail;
  const auto stored = store->store("svc.locked", "new", "Test item", "x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, SecretFailure::locked) << stored.error().detail;

  ASSERT_TRUE(testing::unlock_private_keyring());
  EXPECT_EQ(store->find("svc.locked", "ana").value_or("?"), "kept");
  EXPECT_EQ(store->find("svc.locked", "new").error().kind, SecretFailure::not_found);
}

TEST(SilentSecretService, FindAndStoreGiveUpAtTheServiceLimit) {
  QUAVORA_USE_KEYRING_SKIP_OR_FAIL(testing::use_silent_secret_service());
  // The unlock limit is far longer than the test may take: only the service limit can end the calls.
  const auto store = session_secret_store({.call_timeout = std::chrono::milliseconds(200),
                                           .unlock_timeout = std::chrono::hours(1)});
  const auto found = store->find("svc.silent", "ana");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, SecretFailure::timed_out) << found.error().detail;
  const auto stored = store->store("svc.silent", "ana", "Test item", "x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, SecretFailure::timed_out) << stored.error().detail;
  EXPECT_GE(testing::silent_secret_service_calls(), 2);
}

TEST_F(SessionSecretStoreTest, CallOverTheLimitIsCancelled) {
  const auto hurried = session_secret_store({.call_timeout = std::chrono::milliseconds(0)});
  const auto found = hurried->find("svc.limit", "ana");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, SecretFailure::timed_out) << found.error().detail;
}

}  // namespace
}  // namespace quavora::platform
