// The /stream query string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/stream_query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const auto settings = quavora::engine::parse_stream_query(query);
  if (!settings && !settings.error().starts_with("Failed to deserialize query string: ")) std::abort();
  return 0;
}
