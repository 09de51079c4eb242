#pragma once
// Streaming SHA-256 over OpenSSL's digest interface (users link OpenSSL::Crypto).
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quavora {

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (context_) EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  }
  void update(const void* data, std::size_t size) {
    if (context_) EVP_DigestUpdate(context_.get(), data, size);
  }
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of the bytes so far in lowercase hexadecimal; more bytes may follow, and asking
  // again gives the digest of all of them. Empty if it could not be computed (it then matches
  // nothing).
  std::string hex() const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // Finishing a digest ends its context: a copy is finished, the running one stays open.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> finished(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context_ || !finished || EVP_MD_CTX_copy_ex(finished.get(), context_.get()) != 1 ||
        EVP_DigestFinal_ex(finished.get(), digest.data(), &size) != 1) {
      return {};
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
      out += kDigits[digest[i] >> 4];
      out += kDigits[digest[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

}  // namespace quavora
