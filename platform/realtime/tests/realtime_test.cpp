// Real-time scheduling: directly where the process may, else from a stand-in RTKit on a private
// bus that the test names as the system bus.
#include "quavora/platform/realtime.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "quavora/testsupport/process.hpp"

namespace quavora::platform {
namespace {

using namespace std::chrono_literals;

// Answers RTKit's two properties and its MakeThreadRealtime on the bus at `address`.
class FakeRtkit {
 public:
  FakeRtkit(const std::string& address, bool refuse) : refuse_(refuse) {
    DBusError error;
    dbus_error_init(&error);
    bus_ = dbus_connection_open_private(address.c_str(), &error);
    if (bus_ == nullptr || !dbus_bus_register(bus_, &error) ||
        dbus_bus_request_name(bus_, "org.freedesktop.RealtimeKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      ADD_FAILURE() << "the stand-in RTKit did not start: " << (error.message ? error.message : "");
    }
    dbus_error_free(&error);
    loop_ = std::thread([this] {
      while (!stop_.load() && dbus_connection_read_write(bus_, 20)) {
        while (DBusMessage* message = dbus_connection_pop_message(bus_)) {
          answer(message);
          dbus_message_unref(message);
        }
      }
    });
  }
  ~FakeRtkit() {
    stop_.store(true);
    loop_.join();
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
  }
  // Thread and priority of the last MakeThreadRealtime.
  std::pair<std::uint64_t, std::uint32_t> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void answer(DBusMessage* message) {
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
      const char* interface = nullptr;
      const char* name = nullptr;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
      reply = dbus_message_new_method_return(message);
      DBusMessageIter args, variant;
      dbus_message_iter_init_append(reply, &args);
      if (std::string_view(name) == "MaxRealtimePriority") {
        const dbus_int32_t value = 5;
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "i", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &value);
      } else {
        const dbus_int64_t value = 100'000;
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "x", &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &value);
      }
      dbus_message_iter_close_container(&args, &variant);
    } else if (dbus_message_is_method_call(message, "org.freedesktop.RealtimeKit1", "MakeThreadRealtime")) {
      dbus_uint64_t thread = 0;
      dbus_uint32_t priority = 0;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID);
      {
        std::lock_guard lock(mutex_);
        asked_ = {thread, priority};
      }
      reply = refuse_ ? dbus_message_new_error(message, DBUS_ERROR_ACCESS_DENIED, "Operation not permitted")
                      : dbus_message_new_method_return(message);
    } else {
      return;
    }
    dbus_connection_send(bus_, reply, nullptr);
    dbus_connection_flush(bus_);
    dbus_message_unref(reply);
  }

  const bool refuse_;
  DBusConnection* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  std::mutex mutex_;
  std::pair<std::uint64_t, std::uint32_t> asked_{0, 0};
};

// A private bus, named as the system bus for this process while it lives.
class PrivateSystemBus {
 public:
  PrivateSystemBus()
      : daemon_({.executable = "/usr/bin/dbus-daemon", .args = {"--session", "--nofork", "--print-address=2"}}) {
    const auto line = daemon_.wait_for_stderr_line([](const std::string& text) { return text.starts_with("unix:"); }, 10s);
    if (line) {
      address_ = *line;
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
  }
  ~PrivateSystemBus() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
  const std::string& address() const { return address_; }

 private:
  testsupport::ChildProcess daemon_;
  std::string address_;
};

TEST(Realtime, DirectlyWhereTheProcessMay) {
  // On a thread of its own: the test's other threads keep their scheduling.
  std::thread([] {
    const RealtimeGrant grant = make_thread_realtime(0, {.priority = 3});
    if (grant != RealtimeGrant::direct) GTEST_SKIP() << "this process may not set SCHED_FIFO itself";
    EXPECT_EQ(::sched_getscheduler(0), SCHED_FIFO | SCHED_RESET_ON_FORK);
    sched_param param{};
    ::sched_getparam(0, &param);
    EXPECT_EQ(param.sched_priority, 3);
  }).join();
}

// RTKit is asked for this thread within its maximum priority, after the process's RLIMIT_RTTIME
// has been brought within its maximum; a refusal, a bus without RTKit or no bus leave the thread
// as it is.
TEST(Realtime, FromRtkitOnTheSystemBus) {
  PrivateSystemBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const RealtimeOptions rtkit_only{.priority = 10, .direct = false};
  EXPECT_EQ(make_thread_realtime(0, rtkit_only), RealtimeGrant::none);  // nobody answers for RTKit
  {
    FakeRtkit rtkit(bus.address(), false);
    EXPECT_EQ(make_thread_realtime(0, rtkit_only), RealtimeGrant::rtkit);
    EXPECT_EQ(rtkit.asked(), (std::pair<std::uint64_t, std::uint32_t>(::gettid(), 5)));
    rlimit rt_time{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &rt_time), 0);
    EXPECT_LE(rt_time.rlim_max, 100'000u);
    EXPECT_LE(rt_time.rlim_cur, rt_time.rlim_max);
  }
  {
    FakeRtkit rtkit(bus.address(), true);
    EXPECT_EQ(make_thread_realtime(0, rtkit_only), RealtimeGrant::none);
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quavora-bus", 1);
  EXPECT_EQ(make_thread_realtime(0, rtkit_only), RealtimeGrant::none);
}

}  // namespace
}  // namespace quavora::platform
