#pragma once
// Real-time scheduling for audio threads, as audio programs on Linux ask for it: SCHED_FIFO
// directly where the process may (its own RLIMIT_RTPRIO, whose soft limit is raised to the hard
// one when that is needed, or the privilege to ignore it), else from RTKit on the system bus.
// Where neither grants it, the thread stays as it is: nothing fails and nothing is reported
// beyond the answer.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace quavora::platform {

enum class RealtimeGrant {
  direct,  // the process set SCHED_FIFO itself
  rtkit,   // RTKit set it
  none,    // the thread keeps its scheduling
};

struct RealtimeOptions {
  int priority = 10;  // SCHED_FIFO priority asked for; RTKit may grant less (its maximum)
  bool direct = true;  // false: only RTKit is asked (tests)
  // How long RTKit is waited for (the call blocks the asking thread).
  std::chrono::milliseconds rtkit_timeout{500};
};

// Asks for real-time scheduling of thread `tid` of this process (0: the calling thread). A thread
// that has it passes it to no child process (SCHED_RESET_ON_FORK).
RealtimeGrant make_thread_realtime(pid_t tid = 0, const RealtimeOptions& options = {});

std::string grant_text(RealtimeGrant grant);  // "direct", "RTKit" or "none"

}  // namespace quavora::platform
