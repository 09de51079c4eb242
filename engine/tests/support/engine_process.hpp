#pragma once
// Starts `quavora-engine serve` for a test and finds the port it listens on.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quavora/testsupport/http_client.hpp"
#include "quavora/testsupport/process.hpp"

namespace quavora::engine::testing {

struct EngineLaunch {
  int open_file_limit = 0;  // when set, the engine starts under this RLIMIT_NOFILE
};

class EngineProcess {
 public:
  // Starts the engine with `serve` + args on port 0 and waits for its listening line. Its audio
  // devices are the built-in simulated set unless `env` names others.
  explicit EngineProcess(std::vector<std::string> args,
                         std::map<std::string, std::optional<std::string>> env = {}, EngineLaunch launch = {});

  std::uint16_t port() const { return port_; }
  testsupport::ChildProcess& child() { return *child_; }
  testsupport::HttpResult request(const testsupport::HttpRequest& request) const;
  testsupport::HttpResult get(const std::string& target, const std::string& token = "") const;
  // Waits until /health reports the models ready; false after `limit`.
  bool wait_until_ready(const std::string& token, std::chrono::seconds limit) const;

 private:
  std::unique_ptr<testsupport::ChildProcess> child_;
  std::uint16_t port_ = 0;
};

}  // namespace quavora::engine::testing
