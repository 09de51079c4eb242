#include "quavora/common/log.hpp"

#include <unistd.h>

#include <cerrno>

namespace quavora::log {
namespace {

// Never destroyed: detached threads may still log while the process exits.
std::string& prefix_storage() {
  static std::string* const prefix = new std::string;
  return *prefix;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void set_prefix(std::string prefix) { prefix_storage() = std::move(prefix); }

void line(std::string_view text) {
  const std::string& prefix = prefix_storage();
  std::string out;
  out.reserve(prefix.size() + text.size() + 1);
  out.append(prefix).append(text).push_back('\n');
  write_all(STDERR_FILENO, out);
}

void raw_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text).push_back('\n');
  write_all(STDERR_FILENO, out);
}

}  // namespace quavora::log
