#include "core/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "quavora/common/named_thread.hpp"

extern char** environ;

namespace quavora::app {
namespace {

class XdgOpener final : public SystemOpener {
 public:
  explicit XdgOpener(OpenerLimits limits) : limits_(limits) {}

  std::expected<void, std::string> open(const std::string& target) override {
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (error != 0) return std::unexpected("Could not start xdg-open: " + std::string(std::strerror(error)));
    const auto deadline = std::chrono::steady_clock::now() + limits_.verdict_wait;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return std::unexpected("xdg-open could not open it (exit status " + std::to_string(code) + ").");
      }
      if (done < 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running (an opener that stays with the browser): reap it later.
    auto reaper = NamedThread::spawn("quavora-opener", [pid] { waitpid(pid, nullptr, 0); });
    if (reaper) reaper->detach();
    return {};
  }

 private:
  OpenerLimits limits_;
};

}  // namespace

std::unique_ptr<SystemOpener> xdg_opener(OpenerLimits limits) { return std::make_unique<XdgOpener>(limits); }

}  // namespace quavora::app
