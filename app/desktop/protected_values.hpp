#pragma once
// Protected store values: "enc1:" followed by the base64 text of a container (magic "TS1\n",
// 12-byte nonce, 16-byte tag, ciphertext) sealed with AES-256-GCM under the protected-store key,
// which the user's secret store keeps.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quavora::platform {
class SecretStore;
}

namespace quavora::app {

struct AppPaths;

inline constexpr std::string_view kProtectedPrefix = "enc1:";
inline constexpr std::string_view kProtectedMagic = "TS1\n";
inline constexpr std::string_view kUnsupportedProtectedValue = "Unsupported protected store value.";
inline constexpr std::string_view kCredentialStoreLocked = "Could not unlock the desktop credential store.";
inline constexpr std::string_view kInvalidStoreKeyItem = "The OS keychain returned an invalid Quavora key.";
// Why the key could not be had from the keyring.
inline constexpr std::string_view kKeyringSilent =
    "The system keyring did not answer, so a protected setting could not be read. Unlock or restart the keyring, "
    "then restart Quavora Live.";
inline constexpr std::string_view kKeyringMissing =
    "No system keyring runs in this session, so a protected setting could not be read. Start the desktop's "
    "keyring (its Secret Service) and try again.";
inline constexpr std::string_view kKeyringLocked =
    "The system keyring stayed locked, so a protected setting could not be read. Unlock it and try again.";
inline constexpr std::string_view kKeyringRefused =
    "The system keyring refused the settings key, so a protected setting could not be read.";

// The secret store item of the key: service and label are fixed for good, or every protected
// value becomes unreadable.
inline constexpr std::string_view kStoreKeyService = "com.quavora.realtime.desktop-credentials";
inline constexpr std::string_view kStoreKeyLabel = "Quavora Live settings key";

using StoreKey = std::array<std::uint8_t, 32>;

bool is_protected_value(std::string_view text);

// The plaintext of a stored "enc1:" text. The container is checked before the key is fetched;
// a wrong key or a damaged value fails with "Could not unlock the desktop credential store.".
// No error text repeats any part of the value.
std::expected<std::string, std::string> open_protected_value(const AppPaths& paths, std::string_view text);

// The protected-store key from the secret store, created when (and only when) the store answers
// that it has none. Lookup and creation run under one process-wide lock; every other failure of
// the store keeps an existing key and answers the keyring text of its kind. A store that did not
// answer in time is asked no more in this process: later calls fail at once.
std::expected<StoreKey, std::string> protected_store_key(const AppPaths& paths);

// The secret store's account: $USER, or "Quavora Live" when it is unset or not UTF-8.
std::string store_key_account(const AppPaths& paths);

// Where the key lives: the session's Secret Service unless another store was installed here
// (which also forgets that a store did not answer).
void use_secret_store(std::shared_ptr<platform::SecretStore> store);

// Standard base64 with padding; decoding refuses white space and non-canonical padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace quavora::app
