#include "context/page_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quavora::app::context {
namespace {

constexpr std::size_t kStep = 4096;

}  // namespace

const PageEntry* PageTable::find(std::string_view path) const {
  if (entries.empty() || buckets.empty()) return nullptr;
  const auto slot = slot_of(hash_key(path, seed), buckets, static_cast<std::uint32_t>(entries.size()));
  const PageEntry& entry = entries[slot];
  return entry.path == path ? &entry : nullptr;
}

std::span<const PolicyHash> PageTable::policy_hashes(std::string_view path) const {
  const PageEntry* entry = find(path);
  if (entry == nullptr) return {};
  return hashes.subspan(entry->first_hash, entry->hash_count);
}

std::expected<std::string, std::string> PageTable::decode(const PageEntry& entry) const {
  if (entry.offset > blob.size() || entry.size > blob.size() - entry.offset) {
    return std::unexpected("The embedded file " + std::string(entry.path) + " lies outside the page table.");
  }
  auto bytes = brotli_decode(blob.subspan(entry.offset, entry.size), entry.decoded_size);
  if (!bytes) return std::unexpected("The embedded file " + std::string(entry.path) + " is damaged: " + bytes.error());
  return bytes;
}

std::expected<std::string, std::string> brotli_decode(std::span<const std::uint8_t> stream,
                                                      std::uint64_t decoded_size) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected(std::string("no memory for the decoder"));
  std::string failure;
  std::string out;
  out.resize_and_overwrite(decoded_size, [&](char* data, std::size_t size) -> std::size_t {
    auto* const base = reinterpret_cast<std::uint8_t*>(data);
    const std::uint8_t* in = stream.data();
    std::size_t in_left = stream.size();
    std::size_t written = 0;
    for (;;) {
      std::size_t avail_in = std::min(in_left, kStep);
      const std::uint8_t* next_in = in;
      std::size_t avail_out = std::min(size - written, kStep);
      std::uint8_t* next_out = base + written;
      const auto result =
          BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      in_left -= static_cast<std::size_t>(next_in - in);
      in = next_in;
      written = static_cast<std::size_t>(next_out - base);
      switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
          if (written != size) failure = "it ends early";
          if (in_left != 0) failure = "bytes follow its end";
          return written;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          if (in_left == 0) {
            failure = "it is cut short";
            return written;
          }
          break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
          if (written == size) {
            failure = "it is longer than recorded";
            return written;
          }
          break;
        case BROTLI_DECODER_RESULT_ERROR:
          failure = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()));
          return written;
      }
    }
  });
  if (!failure.empty()) return std::unexpected(std::move(failure));
  return out;
}

}  // namespace quavora::app::context
