#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "core/paths.hpp"
#include "desktop/protected_values.hpp"
#include "desktop/settings_store.hpp"
#include "quavora/platform/secret_store_fake.hpp"
#include "sealed_values.hpp"

namespace quavora::app {
namespace {

namespace fs = std::filesystem;
using platform::SecretError;
using platform::SecretFailure;
using testing::seal;
using testing::seal_container;
using testing::test_key;

constexpr const char* kAccount = "ana";

class ProtectedValues : public ::testing::Test {
 protected:
  ProtectedValues() { use_secret_store(secrets); }
  ~ProtectedValues() override {
    use_secret_store(nullptr);
    fs::remove_all(root);
  }

  void keep_key(const StoreKey& key, std::string_view around = "") {
    secrets->put(std::string(kStoreKeyService), kAccount,
                 std::string(around) + encode_base64(key) + std::string(around));
  }
  std::expected<std::optional<std::string>, std::string> read_stored(const std::string& text) {
    EXPECT_TRUE(write_store_value(paths, "k", text));
    return read_store_value(paths, "k");
  }

  fs::path root = fs::temp_directory_path() / ("quavora-protected-" + std::to_string(::getpid()));
  AppPaths paths = AppPaths::under(root, [](const std::string& name) -> std::optional<std::string> {
    if (name == "USER") return kAccount;
    return std::nullopt;
  });
  std::shared_ptr<platform::FakeSecretStore> secrets = std::make_shared<platform::FakeSecretStore>();
};

TEST_F(ProtectedValues, Base64IsStandardPaddedAndCanonical) {
  struct Case {
    const char* text;
    const char* decoded;  // null: fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {"", "", nullptr},
      {"Zg==", "f", nullptr},
      {"Zm8=", "fo", nullptr},
      {"Zm9vYmFy", "foobar", nullptr},
      {"+/+/", "\xFB\xFF\xBF", nullptr},
      {"Zg", nullptr, "Invalid base64 length."},
      {"Zm9v\n", nullptr, "Invalid base64 length."},
      {"Zm9 ", nullptr, "Invalid base64 symbol at offset 3."},
      {"Zg==Zm8=", nullptr, "Invalid base64 symbol at offset 2."},
      {"Z===", nullptr, "Invalid base64 symbol at offset 1."},
      {"Zm=v", nullptr, "Invalid base64 padding."},
      {"Zh==", nullptr, "Invalid last base64 symbol at offset 1."},
      {"Zm9=", nullptr, "Invalid last base64 symbol at offset 2."},
      {"Zm-v", nullptr, "Invalid base64 symbol at offset 2."},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    if (c.decoded != nullptr) {
      ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.decoded);
      EXPECT_EQ(encode_base64(*decoded), c.text);
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
  }
}

TEST_F(ProtectedValues, SealedValuesReadBackDeciphered) {
  keep_key(test_key(1), "\n ");  // surrounding white space is trimmed
  for (const std::string plaintext : {"{\"token\":\"s3cret\"}", "", "caf\xC3\xA9 \xF0\x9F\x8E\xA4"}) {
    EXPECT_EQ(read_stored(seal(test_key(1), plaintext)).value(), plaintext);
  }
  EXPECT_EQ(secrets->stores(), 0);
}

TEST_F(ProtectedValues, BrokenValuesFailWithTheirTextsAndNeverEchoThem) {
  keep_key(test_key(1));
  const std::string plaintext = "PLAINTEXT-secret";
  const auto good = seal_container(test_key(1), plaintext);
  const auto changed = [&](std::size_t at) {
    auto bytes = good;
    bytes[at] ^= 0x01;
    return testing::protected_text(bytes);
  };
  const auto good_text = testing::protected_text(good);
  struct Case {
    std::string stored;
    std::string error;
    bool asks_for_key;
  };
  const Case cases[] = {
      {"enc1:", std::string(kUnsupportedProtectedValue), false},
      {testing::protected_text({good.begin(), good.begin() + 31}), std::string(kUnsupportedProtectedValue), false},
      {changed(0), std::string(kUnsupportedProtectedValue), false},  // magic
      {good_text + "\n", "Invalid base64 length.", false},
      {"enc1:" + std::string(good_text.size() - 5, '*'), "Invalid base64 symbol at offset 0.", false},
      {changed(5), std::string(kCredentialStoreLocked), true},   // nonce
      {changed(20), std::string(kCredentialStoreLocked), true},  // tag
      {changed(40), std::string(kCredentialStoreLocked), true},  // ciphertext
      {seal(test_key(2), plaintext), std::string(kCredentialStoreLocked), true},
      {seal(test_key(1), "caf\xE9"), "The protected value is not valid UTF-8.", true},
  };
  for (const auto& c : cases) {
    const int finds = secrets->finds();
    const auto read = read_stored(c.stored);
    ASSERT_FALSE(read) << c.stored;
    EXPECT_EQ(read.error(), c.error) << c.stored;
    EXPECT_EQ(secrets->finds() - finds, c.asks_for_key ? 1 : 0) << c.stored;
    EXPECT_EQ(read.error().find("PLAINTEXT"), std::string::npos);
    EXPECT_EQ(read.error().find(good_text.substr(5, 12)), std::string::npos);
  }
}

TEST_F(ProtectedValues, KeyIsCreatedOnlyWhenTheStoreHasNone) {
  const auto first = protected_store_key(paths);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(secrets->stores(), 1);
  const auto kept = secrets->secret(std::string(kStoreKeyService), kAccount);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 44u);
  EXPECT_EQ(protected_store_key(paths).value(), *first);
  EXPECT_EQ(secrets->stores(), 1);

  // A store that cannot answer keeps the key it has: never a new one.
  const std::pair<SecretFailure, std::string_view> failures[] = {
      {SecretFailure::locked, kKeyringLocked},
      {SecretFailure::unavailable, kKeyringMissing},
      {SecretFailure::failed, kKeyringRefused},
  };
  for (const auto& [kind, text] : failures) {
    secrets->fail_find(SecretError{kind, "detail"});
    EXPECT_EQ(protected_store_key(paths).error(), text);
  }
  secrets->fail_find(std::nullopt);
  EXPECT_EQ(secrets->stores(), 1);
  EXPECT_EQ(protected_store_key(paths).value(), *first);
}

TEST_F(ProtectedValues, StoreThatDidNotAnswerIsAskedOncePerProcess) {
  keep_key(test_key(1));
  const std::string sealed = seal(test_key(1), "kept");
  ASSERT_TRUE(write_store_value(paths, "k", sealed));
  secrets->fail_find(SecretError{SecretFailure::timed_out, "the Secret Service did not answer in time"});
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(read_store_value(paths, "k").error(), kKeyringSilent);
    EXPECT_EQ(secrets->finds(), 1);
  }
  EXPECT_EQ(read_text_file(*store_key_path(paths, "k")).value(), sealed);
  EXPECT_EQ(secrets->stores(), 0);

  // Another store (the next process) is asked again.
  secrets->fail_find(std::nullopt);
  use_secret_store(secrets);
  EXPECT_EQ(read_store_value(paths, "k").value(), "kept");
}

TEST_F(ProtectedValues, KeyFailures) {
  const std::string service(kStoreKeyService);
  secrets->fail_store(SecretError{SecretFailure::locked, "Cannot create an item in a locked collection"});
  EXPECT_EQ(protected_store_key(paths).error(), kKeyringLocked);
  EXPECT_FALSE(secrets->secret(service, kAccount));

  secrets->put(service, kAccount, "not base64!!");
  EXPECT_EQ(protected_store_key(paths).error(), "Invalid base64 symbol at offset 3.");
  secrets->put(service, kAccount, encode_base64(std::vector<std::uint8_t>(16, 7)));
  EXPECT_EQ(protected_store_key(paths).error(), kInvalidStoreKeyItem);
}

TEST_F(ProtectedValues, AccountIsTheUserOrTheApplicationName) {
  struct Case {
    std::optional<std::string> user;
    std::string account;
  };
  const Case cases[] = {{"ana", "ana"}, {"", ""}, {std::nullopt, "Quavora Live"}, {"b\xFFx", "Quavora Live"}};
  for (const auto& c : cases) {
    const AppPaths with_user = AppPaths::under(root, [&](const std::string& name) -> std::optional<std::string> {
      return name == "USER" ? c.user : std::nullopt;
    });
    EXPECT_EQ(store_key_account(with_user), c.account);
  }
}

TEST_F(ProtectedValues, TwoFirstReadsCreateOneKey) {
  // The first lookup waits until the other thread is about to look up too; without the lock
  // both would see no key and create one each.
  std::latch second_started(1);
  std::atomic<int> lookups{0};
  secrets->on_find([&] {
    if (lookups.fetch_add(1) == 0) second_started.wait();
  });
  std::expected<StoreKey, std::string> a, b;
  std::thread first([&] { a = protected_store_key(paths); });
  while (lookups.load() == 0) std::this_thread::yield();
  std::thread second([&] {
    second_started.count_down();
    b = protected_store_key(paths);
  });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(secrets->stores(), 1);
}

}  // namespace
}  // namespace quavora::app
