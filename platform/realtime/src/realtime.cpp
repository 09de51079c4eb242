#include "quavora/platform/realtime.hpp"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quavora::platform {
namespace {

constexpr const char* kRtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";
// RTKit's own default when it does not say.
constexpr std::int64_t kDefaultRtTimeUs = 200'000;

bool set_fifo(pid_t tid, int priority) {
  const sched_param param{.sched_priority = priority};
  if (tid != ::gettid()) return ::sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
  // The calling thread through its pthread handle, so that the C library's record of its policy
  // (what pthread_getschedparam answers) says so too: libraries that try real-time scheduling
  // for a moment and put back what that answers (PipeWire's client) would otherwise end it.
  const int failed = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
  errno = failed;
  return failed == 0;
}

// SCHED_FIFO set by the process itself: as asked, else within its RLIMIT_RTPRIO (the soft limit
// raised to the hard one first).
bool set_fifo_directly(pid_t tid, int priority) {
  if (set_fifo(tid, priority)) return true;
  if (errno != EPERM) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_max == 0) return false;
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_RTPRIO, &limit) != 0) return false;
  }
  const int allowed = limit.rlim_max == RLIM_INFINITY ? priority : static_cast<int>(std::min<rlim_t>(limit.rlim_max, 99));
  return set_fifo(tid, std::min(priority, allowed));
}

struct ConnectionClose {
  void operator()(DBusConnection* bus) const {
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
};
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionClose>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

class ErrorText {
 public:
  ErrorText() { dbus_error_init(&error_); }
  ~ErrorText() { dbus_error_free(&error_); }
  DBusError* get() { return &error_; }

 private:
  DBusError error_;
};

Message call(DBusConnection* bus, Message request, std::chrono::milliseconds timeout) {
  ErrorText error;
  return Message(dbus_connection_send_with_reply_and_block(bus, request.get(), static_cast<int>(timeout.count()),
                                                           error.get()));
}

// An integer property of RTKit (it answers int32 or int64 in a variant).
std::optional<std::int64_t> rtkit_property(DBusConnection* bus, const char* name, std::chrono::milliseconds timeout) {
  Message request(dbus_message_new_method_call(kRtkitName, kRtkitPath, "org.freedesktop.DBus.Properties", "Get"));
  if (!request) return std::nullopt;
  const char* interface = kRtkitName;
  if (!dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  const Message reply = call(bus, std::move(request), timeout);
  DBusMessageIter args, variant;
  if (!reply || !dbus_message_iter_init(reply.get(), &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_VARIANT) {
    return std::nullopt;
  }
  dbus_message_iter_recurse(&args, &variant);
  switch (dbus_message_iter_get_arg_type(&variant)) {
    case DBUS_TYPE_INT32: {
      dbus_int32_t value = 0;
      dbus_message_iter_get_basic(&variant, &value);
      return value;
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t value = 0;
      dbus_message_iter_get_basic(&variant, &value);
      return value;
    }
    default: return std::nullopt;
  }
}

// RTKit grants real-time scheduling to a process whose RLIMIT_RTTIME is within its maximum: a
// real-time thread that runs that long without blocking is stopped, so it cannot freeze the
// desktop.
bool set_fifo_by_rtkit(pid_t tid, const RealtimeOptions& options) {
  static std::once_flag threads;
  std::call_once(threads, [] { dbus_threads_init_default(); });
  ErrorText error;
  const Connection bus(dbus_bus_get_private(DBUS_BUS_SYSTEM, error.get()));
  if (!bus) return false;
  dbus_connection_set_exit_on_disconnect(bus.get(), false);

  const auto max_priority = rtkit_property(bus.get(), "MaxRealtimePriority", options.rtkit_timeout);
  if (!max_priority || *max_priority < 1) return false;
  const auto max_rt_time = rtkit_property(bus.get(), "RTTimeUSecMax", options.rtkit_timeout).value_or(kDefaultRtTimeUs);
  rlimit rt_time{};
  if (::getrlimit(RLIMIT_RTTIME, &rt_time) != 0) return false;
  const auto bound = static_cast<rlim_t>(std::max<std::int64_t>(max_rt_time, 1));
  if (rt_time.rlim_max == RLIM_INFINITY || rt_time.rlim_max > bound) {
    rt_time.rlim_cur = rt_time.rlim_max = bound;
    if (::setrlimit(RLIMIT_RTTIME, &rt_time) != 0) return false;
  }

  Message request(dbus_message_new_method_call(kRtkitName, kRtkitPath, kRtkitName, "MakeThreadRealtime"));
  if (!request) return false;
  const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
  const dbus_uint32_t priority = static_cast<dbus_uint32_t>(std::min<std::int64_t>(options.priority, *max_priority));
  if (!dbus_message_append_args(request.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority,
                                DBUS_TYPE_INVALID)) {
    return false;
  }
  const Message reply = call(bus.get(), std::move(request), options.rtkit_timeout);
  return reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

}  // namespace

RealtimeGrant make_thread_realtime(pid_t tid, const RealtimeOptions& options) {
  if (tid == 0) tid = ::gettid();
  if (options.priority < 1) return RealtimeGrant::none;
  if (options.direct && set_fifo_directly(tid, options.priority)) return RealtimeGrant::direct;
  if (set_fifo_by_rtkit(tid, options)) return RealtimeGrant::rtkit;
  return RealtimeGrant::none;
}

std::string grant_text(RealtimeGrant grant) {
  switch (grant) {
    case RealtimeGrant::direct: return "direct";
    case RealtimeGrant::rtkit: return "RTKit";
    case RealtimeGrant::none: break;
  }
  return "none";
}

}  // namespace quavora::platform
