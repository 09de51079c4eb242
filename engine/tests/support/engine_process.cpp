#include "support/engine_process.hpp"

#include <stdexcept>
#include <thread>

namespace quavora::engine::testing {

EngineProcess::EngineProcess(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env,
                             EngineLaunch launch) {
  testsupport::ProcessSpec spec{.executable = QUAVORA_ENGINE_EXE, .args = {"serve", "--port", "0"}, .env = env};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  if (launch.open_file_limit > 0) {
    // The shell sets the limit, then becomes the engine (same pid).
    spec.args.insert(spec.args.begin(),
                     {"-c", "ulimit -n " + std::to_string(launch.open_file_limit) + " && exec \"$0\" \"$@\"",
                      spec.executable});
    spec.executable = "/bin/sh";
  }
  spec.env.try_emplace("QUAVORA_ENGINE_TOKEN", std::nullopt);
  spec.env.try_emplace("QUAVORA_COREML_MODEL_ROOT", std::nullopt);
  spec.env.try_emplace("QUAVORA_PARENT_LIFETIME_PIPE", std::nullopt);
  spec.env.try_emplace("QUAVORA_AUDIO_SIM", std::nullopt);
  spec.env.try_emplace("QUAVORA_AUDIO", "sim");  // the built-in simulated set unless a test says otherwise
  child_ = std::make_unique<testsupport::ChildProcess>(spec);
  const std::string marker = "listening on http://127.0.0.1:";
  const auto line = child_->wait_for_stderr_line(
      [&](const std::string& l) { return l.find(marker) != std::string::npos; }, std::chrono::seconds(30));
  if (!line) throw std::runtime_error("engine did not start listening: " + child_->err());
  port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->find(marker) + marker.size())));
}

testsupport::HttpResult EngineProcess::request(const testsupport::HttpRequest& request) const {
  return testsupport::http_request(port_, request);
}

testsupport::HttpResult EngineProcess::get(const std::string& target, const std::string& token) const {
  testsupport::HttpRequest req{.target = target};
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  return request(req);
}

bool EngineProcess::wait_until_ready(const std::string& token, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (get("/health", token).body.find("\"state\":\"ready\"") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quavora::engine::testing
