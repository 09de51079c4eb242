// Linux has no GPU compute device and no process activities or roles.
#include "quavora/platform/gpu.hpp"

namespace quavora::gpu {
namespace {

class LinuxProcessHost final : public ProcessHost {
 public:
  std::shared_ptr<ProcessActivity> begin_activity(std::uint64_t, std::string_view) override { return nullptr; }
  void end_activity(const std::shared_ptr<ProcessActivity>&) override {}
  int set_process_role(int, int) override { return -1; }
};

}  // namespace

std::shared_ptr<Device> system_default_device() { return nullptr; }

ProcessHost& system_process_host() {
  static LinuxProcessHost host;
  return host;
}

}  // namespace quavora::gpu
