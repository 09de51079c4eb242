#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.hpp"
#include "desktop/protected_values.hpp"
#include "desktop/settings_store.hpp"
#include "private_keyring.hpp"
#include "quavora/platform/secret_store.hpp"
#include "sealed_values.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;

class StoreKeyInKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    QUAVORA_USE_KEYRING_SKIP_OR_FAIL(platform::testing::use_private_keyring());
    use_secret_store(keyring);
  }
  void TearDown() override {
    (void)platform::testing::unlock_private_keyring();
    use_secret_store(nullptr);
    fs::remove_all(root);
  }

  AppPaths paths_for(std::string user) {
    return AppPaths::under(root, [user](const std::string& name) -> std::optional<std::string> {
      return name == "USER" ? std::optional(user) : std::nullopt;
    });
  }

  fs::path root = fs::temp_directory_path() / ("quavora-keyring-store-" + std::to_string(::getpid()));
  std::shared_ptr<platform::SecretStore> keyring =
      platform::session_secret_store({.call_timeout = std::chrono::seconds(20)});
};

TEST_F(StoreKeyInKeyring, KeyIsCreatedOnceAndFoundAgain) {
  const AppPaths paths = paths_for("created-once");
  const auto created = protected_store_key(paths);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(keyring->find(kStoreKeyService, "created-once").value_or("?"), encode_base64(*created));
  EXPECT_EQ(protected_store_key(paths).value(), *created);

  ASSERT_TRUE(write_store_value(paths, "token", testing::seal(*created, "from the keyring")));
  EXPECT_EQ(read_store_value(paths, "token").value(), "from the keyring");
}

TEST_F(StoreKeyInKeyring, LockedKeyringIsRefusedWithoutCreatingAKey) {
  const AppPaths existing = paths_for("locked-existing");
  const auto key = protected_store_key(existing);
  ASSERT_TRUE(key) << key.error();
  const AppPaths fresh = paths_for("locked-fresh");

  ASSERT_TRUE(platform::testing::lock_private_keyring());
  EXPECT_EQ(protected_store_key(existing).error(), kKeyringLocked);
  EXPECT_EQ(protected_store_key(fresh).error(), kKeyringLocked);

  ASSERT_TRUE(platform::testing::unlock_private_keyring());
  EXPECT_EQ(protected_store_key(existing).value(), *key);
  EXPECT_EQ(keyring->find(kStoreKeyService, "locked-fresh").error().kind, platform::SecretFailure::not_found);
}

// A keyring that never answers: the read gives up at the service's limit with the keyring's text,
// leaves the stored value alone and does not ask again.
TEST(StoreKeyInSilentKeyring, ReadGivesUpOnceAndKeepsTheValue) {
  QUAVORA_USE_KEYRING_SKIP_OR_FAIL(platform::testing::use_silent_secret_service());
  const fs::path root = fs::temp_directory_path() / ("quavora-silent-store-" + std::to_string(::getpid()));
  const AppPaths paths = AppPaths::under(root, [](const std::string&) { return std::optional<std::string>(); });
  use_secret_store(platform::session_secret_store(
      {.call_timeout = std::chrono::milliseconds(300), .unlock_timeout = std::chrono::hours(1)}));
  const std::string sealed = testing::seal(testing::test_key(3), "{\"qualityMode\":\"adaptive\"}");
  ASSERT_TRUE(write_store_value(paths, "quavora-voice-config-v1", sealed));

  EXPECT_EQ(read_store_value(paths, "quavora-voice-config-v1").error(), kKeyringSilent);
  const int calls = platform::testing::silent_secret_service_calls();
  EXPECT_GT(calls, 0);
  EXPECT_EQ(read_store_value(paths, "quavora-voice-config-v1").error(), kKeyringSilent);
  EXPECT_EQ(platform::testing::silent_secret_service_calls(), calls);
  EXPECT_EQ(read_text_file(*store_key_path(paths, "quavora-voice-config-v1")).value(), sealed);
  use_secret_store(nullptr);
  fs::remove_all(root);
}

}  // namespace
}  // namespace quavora::app
