#include "quavora/hal/system_log.hpp"

#include <syslog.h>

#include <string>

namespace quavora::hal {

void Syslog::write(int level, std::string_view text) {
  ::syslog(level, "%s", std::string(text).c_str());
}

void FakeSystemLog::write(int level, std::string_view text) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(level, std::string(text));
}

std::vector<std::pair<int, std::string>> FakeSystemLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace quavora::hal
