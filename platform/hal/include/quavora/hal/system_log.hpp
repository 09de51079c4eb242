#pragma once
// The system log as a plug-in reaches it.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::hal {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // `level` is a syslog priority (LOG_NOTICE, ...).
  virtual void write(int level, std::string_view text) = 0;
};

class Syslog final : public SystemLog {
 public:
  void write(int level, std::string_view text) override;
};

class FakeSystemLog final : public SystemLog {
 public:
  void write(int level, std::string_view text) override;
  std::vector<std::pair<int, std::string>> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace quavora::hal
