#include "desktop/protected_values.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <mutex>

#include "core/paths.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/utf8.hpp"
#include "quavora/platform/secret_store.hpp"

namespace quavora::app {
namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kHeaderBytes = kProtectedMagic.size() + kNonceBytes + kTagBytes;
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::mutex secret_store_mutex;
std::shared_ptr<platform::SecretStore> installed_secret_store;
// Set once the store did not answer in time; guarded by secret_store_mutex.
bool secret_store_silent = false;

// Held from the key's lookup to its creation, so two first reads cannot create two keys.
std::mutex store_key_mutex;

// The store to ask; none once it did not answer in time.
std::shared_ptr<platform::SecretStore> secret_store() {
  std::lock_guard lock(secret_store_mutex);
  if (secret_store_silent) return nullptr;
  if (!installed_secret_store) installed_secret_store = platform::session_secret_store();
  return installed_secret_store;
}

int sextet(char c) {
  const auto at = kBase64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string offset_error(std::string_view what, std::size_t offset) {
  return std::string(what) + " at offset " + std::to_string(offset) + ".";
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::unexpected<std::string> store_failure(const platform::SecretError& error) {
  log::line("secret store: " + error.detail);
  switch (error.kind) {
    case platform::SecretFailure::timed_out: {
      std::lock_guard lock(secret_store_mutex);
      secret_store_silent = true;
      return std::unexpected(std::string(kKeyringSilent));
    }
    case platform::SecretFailure::unavailable: return std::unexpected(std::string(kKeyringMissing));
    case platform::SecretFailure::locked: return std::unexpected(std::string(kKeyringLocked));
    case platform::SecretFailure::not_found:
    case platform::SecretFailure::failed: break;
  }
  return std::unexpected(std::string(kKeyringRefused));
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-256-GCM without associated data; false when the tag does not match.
std::expected<bool, std::string> decipher(const StoreKey& key, std::span<const std::uint8_t> nonce,
                                          std::span<const std::uint8_t> tag, std::span<const std::uint8_t> ciphertext,
                                          std::string& plaintext) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  std::array<std::uint8_t, kTagBytes> expected_tag{};
  std::copy(tag.begin(), tag.end(), expected_tag.begin());
  plaintext.assign(ciphertext.size(), '\0');
  int length = 0;
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  const bool ready =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      (ciphertext.empty() || EVP_DecryptUpdate(context.get(), out, &length, ciphertext.data(),
                                               static_cast<int>(ciphertext.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, expected_tag.data()) == 1;
  if (!ready) return std::unexpected("Could not set up the AES-256-GCM cipher.");
  int final_length = 0;
  if (EVP_DecryptFinal_ex(context.get(), out + length, &final_length) != 1) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    plaintext.clear();
    return false;
  }
  plaintext.resize(static_cast<std::size_t>(length + final_length));
  return true;
}

}  // namespace

bool is_protected_value(std::string_view text) { return text.starts_with(kProtectedPrefix); }

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  return text;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected("Invalid base64 length.");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    int values[4] = {};
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[group + i];
      if (c == '=' && last && i >= 2) {
        ++padding;
        continue;
      }
      if (padding > 0) return std::unexpected("Invalid base64 padding.");
      values[i] = sextet(c);
      if (values[i] < 0) return std::unexpected(offset_error("Invalid base64 symbol", group + i));
    }
    // Bits that the padding drops must be zero, so every byte string has one encoding.
    if ((padding == 2 && (values[1] & 0x0F) != 0) || (padding == 1 && (values[2] & 0x03) != 0)) {
      return std::unexpected(offset_error("Invalid last base64 symbol", group + 3 - padding));
    }
    const auto block = static_cast<std::uint32_t>(values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3]);
    bytes.push_back(static_cast<std::uint8_t>(block >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(block >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(block));
  }
  return bytes;
}

void use_secret_store(std::shared_ptr<platform::SecretStore> store) {
  std::lock_guard lock(secret_store_mutex);
  installed_secret_store = std::move(store);
  secret_store_silent = false;
}

std::string store_key_account(const AppPaths& paths) {
  const auto user = paths.env("USER");
  return user && is_valid_utf8(*user) ? *user : "Quavora Live";
}

std::expected<StoreKey, std::string> protected_store_key(const AppPaths& paths) {
  const std::string account = store_key_account(paths);
  std::string text;
  {
    std::lock_guard lock(store_key_mutex);
    // Asked under the key lock, so a call that waited behind a silent one does not ask again.
    const auto store = secret_store();
    if (!store) return std::unexpected(std::string(kKeyringSilent));
    auto found = store->find(kStoreKeyService, account);
    if (found) {
      text = std::string(trim(*found));
      OPENSSL_cleanse(found->data(), found->size());
    } else if (found.error().kind == platform::SecretFailure::not_found) {
      StoreKey fresh{};
      if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
        return std::unexpected("Could not draw a random protected-store key.");
      }
      text = encode_base64(fresh);
      OPENSSL_cleanse(fresh.data(), fresh.size());
      if (auto stored = store->store(kStoreKeyService, account, kStoreKeyLabel, text); !stored) {
        OPENSSL_cleanse(text.data(), text.size());
        return store_failure(stored.error());
      }
    } else {
      return store_failure(found.error());
    }
  }
  auto bytes = decode_base64(text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!bytes) return std::unexpected(bytes.error());
  StoreKey key{};
  const bool fits = bytes->size() == key.size();
  if (fits) std::copy(bytes->begin(), bytes->end(), key.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  if (!fits) return std::unexpected(std::string(kInvalidStoreKeyItem));
  return key;
}

std::expected<std::string, std::string> open_protected_value(const AppPaths& paths, std::string_view text) {
  const auto container = decode_base64(text.substr(kProtectedPrefix.size()));
  if (!container) return std::unexpected(container.error());
  const std::span<const std::uint8_t> bytes(*container);
  if (bytes.size() < kHeaderBytes ||
      !std::equal(kProtectedMagic.begin(), kProtectedMagic.end(), bytes.begin())) {
    return std::unexpected(std::string(kUnsupportedProtectedValue));
  }
  auto key = protected_store_key(paths);
  if (!key) return std::unexpected(key.error());
  std::string plaintext;
  const auto opened = decipher(*key, bytes.subspan(kProtectedMagic.size(), kNonceBytes),
                               bytes.subspan(kProtectedMagic.size() + kNonceBytes, kTagBytes),
                               bytes.subspan(kHeaderBytes), plaintext);
  OPENSSL_cleanse(key->data(), key->size());
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::unexpected(std::string(kCredentialStoreLocked));
  if (!is_valid_utf8(plaintext)) return std::unexpected("The protected value is not valid UTF-8.");
  return plaintext;
}

}  // namespace quavora::app
