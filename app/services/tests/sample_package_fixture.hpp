#pragma once
// Voice-sample packages as the download server hands them out.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quavora::app::testing {

// A ZIP archive of stored entries; an entry may declare another uncompressed size or CRC than
// its bytes have.
struct ZipEntry {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> declared_size;
  std::optional<std::uint32_t> crc;
};

inline std::string zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string directory;
  const auto put = [](std::string& to, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  for (const auto& entry : entries) {
    const std::uint32_t crc = entry.crc.value_or(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
    const std::uint32_t size = entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
    const std::size_t offset = out.size();
    put(out, 0x04034b50, 4);
    put(out, 20, 2);
    put(out, 0, 2);  // flags
    put(out, 0, 2);  // stored
    put(out, 0, 4);  // time and date
    put(out, crc, 4);
    put(out, entry.data.size(), 4);
    put(out, size, 4);
    put(out, entry.name.size(), 2);
    put(out, 0, 2);
    out += entry.name;
    out += entry.data;

    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);
    put(directory, 20, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, entry.data.size(), 4);
    put(directory, size, 4);
    put(directory, entry.name.size(), 2);
    put(directory, 0, 2);   // extra
    put(directory, 0, 2);   // comment
    put(directory, 0, 2);   // disk
    put(directory, 0, 2);   // internal attributes
    put(directory, 0, 4);   // external attributes
    put(directory, offset, 4);
    directory += entry.name;
  }
  const std::size_t directory_offset = out.size();
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, directory.size(), 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);
  return out;
}

}  // namespace quavora::app::testing
