#include "services/unique_names.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace quavora::app {

std::filesystem::path unique_sibling(const std::filesystem::path& target, std::string_view suffix) {
  static std::atomic<std::uint64_t> next{0};
  return target.parent_path() / (target.stem().string() + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(next.fetch_add(1)) + std::string(suffix));
}

}  // namespace quavora::app
