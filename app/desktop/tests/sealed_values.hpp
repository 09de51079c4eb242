#pragma once
// Builds protected store values for tests: the "enc1:" container sealed with AES-256-GCM.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/protected_values.hpp"

namespace quavora::app::testing {

inline StoreKey test_key(std::uint8_t seed) {
  StoreKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return key;
}

// The container bytes: magic, nonce, tag, ciphertext.
inline std::vector<std::uint8_t> seal_container(const StoreKey& key, std::string_view plaintext) {
  std::vector<std::uint8_t> out(kProtectedMagic.begin(), kProtectedMagic.end());
  std::uint8_t nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  std::vector<std::uint8_t> ciphertext(plaintext.size() + 16);
  std::uint8_t tag[16];
  int length = 0;
  int final_length = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nonce);
  EVP_EncryptUpdate(context, ciphertext.data(), &length, reinterpret_cast<const unsigned char*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(context, ciphertext.data() + length, &final_length);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag);
  EVP_CIPHER_CTX_free(context);
  out.insert(out.end(), nonce, nonce + sizeof nonce);
  out.insert(out.end(), tag, tag + sizeof tag);
  out.insert(out.end(), ciphertext.begin(), ciphertext.begin() + length + final_length);
  return out;
}

inline std::string protected_text(const std::vector<std::uint8_t>& container) {
  return std::string(kProtectedPrefix) + encode_base64(container);
}

inline std::string seal(const StoreKey& key, std::string_view plaintext) {
  return protected_text(seal_container(key, plaintext));
}

}  // namespace quavora::app::testing
