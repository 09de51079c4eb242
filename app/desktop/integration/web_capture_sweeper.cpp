#include "desktop/integration/web_capture_sweeper.hpp"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <list>
#include <set>
#include <utility>
#include <sstream>

#include "quavora/platform/audio_pulse.hpp"

namespace quavora::app {

pid_t parent_of(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The name in parentheses may hold anything; the fields after the last ')' are plain.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  char state = 0;
  long parent = 0;
  if (!(fields >> state >> parent)) return 0;
  return static_cast<pid_t>(parent);
}

std::string program_of(pid_t pid) {
  if (pid <= 0) return {};
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

namespace {

pid_t stream_pid(const pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return 0;
  const std::string_view value(text);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
  return error == std::errc() && end == value.data() + value.size() ? pid : 0;
}

}  // namespace

// Everything below runs on the main-loop thread, except construction and destruction.
struct WebCaptureSweeper::Loop {
  struct PendingKill {
    Loop* loop;
    EndedCapture stream;
  };

  // A lost connection is made again after a pause that doubles, from the first to the longest.
  static constexpr pa_usec_t kFirstRetryUs = 250'000;
  static constexpr pa_usec_t kLongestRetryUs = 10'000'000;

  WebCaptureSweeperOptions options;
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  pa_time_event* retry = nullptr;  // the next connection, while lost
  pa_usec_t retry_us = kFirstRetryUs;
  std::uint32_t source_index = PA_INVALID_INDEX;
  bool sweeping = false;  // a sweep is under way
  bool again = false;     // something changed during it
  bool lost = false;
  std::uint64_t begun = 0;     // sweeps begun
  std::uint64_t finished = 0;  // sweeps that listed every stream
  std::list<PendingKill> kills;
  // Streams asked to end and not yet removed: a sweep while the server still lists one (its kill
  // not yet answered, or answered before its removal) leaves it alone.
  std::set<std::uint32_t> ending;

  ~Loop() {
    if (mainloop == nullptr) return;
    pa_threaded_mainloop_lock(mainloop);
    if (retry != nullptr) pa_threaded_mainloop_get_api(mainloop)->time_free(retry);
    retry = nullptr;
    close_context();
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);  // joins the loop thread
    pa_threaded_mainloop_free(mainloop);
  }

  void close_context() {
    if (context == nullptr) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // A new context, connecting; false when it could not even start to.
  bool connect() {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quavora");
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop), "Quavora", properties);
    pa_proplist_free(properties);
    if (context == nullptr) return false;
    pa_context_set_state_callback(context, &Loop::on_state, this);
    const std::string& server = options.server;
    return pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  }

  // The lost connection is made again after the pause; what it was doing is dropped (its
  // requests are never answered now) and the first sweep of the next one does it again.
  void reconnect_later() {
    if (retry != nullptr) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), retry_us);
    retry = api->time_new(api, &at, &Loop::on_retry, this);
    retry_us = std::min(retry_us * 2, kLongestRetryUs);
  }

  static void on_retry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
    auto& loop = *static_cast<Loop*>(self);
    api->time_free(event);
    loop.retry = nullptr;
    loop.close_context();
    loop.sweeping = loop.again = false;
    loop.kills.clear();
    loop.ending.clear();
    if (!loop.connect()) loop.reconnect_later();
  }

  // One sweep at a time; a change during one runs another after it.
  void sweep() {
    if (sweeping) {
      again = true;
      return;
    }
    sweeping = true;
    ++begun;
    source_index = PA_INVALID_INDEX;
    if (!started(pa_context_get_source_info_by_name(context, options.source.c_str(), &Loop::on_source, this))) finish();
  }

  void finish() {
    sweeping = false;
    ++finished;
    pa_threaded_mainloop_signal(mainloop, 0);
    if (std::exchange(again, false)) sweep();
  }

  // Sweep `sweep` has run, and every stream it asked to end is gone.
  bool settled(std::uint64_t sweep) const { return finished >= sweep && kills.empty() && ending.empty(); }

  struct Deadline {
    Loop* loop;
    bool passed = false;
  };
  static void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto& deadline = *static_cast<Deadline*>(data);
    deadline.passed = true;
    pa_threaded_mainloop_signal(deadline.loop->mainloop, 0);
  }

  static bool started(pa_operation* operation) {
    if (operation == nullptr) return false;
    pa_operation_unref(operation);
    return true;
  }

  static void on_state(pa_context* context, void* self) {
    auto& loop = *static_cast<Loop*>(self);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
      loop.lost = false;
      loop.retry_us = kFirstRetryUs;
      pa_context_set_subscribe_callback(context, &Loop::on_event, &loop);
      const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
      started(pa_context_subscribe(context, mask, nullptr, nullptr));
      loop.sweep();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      if (!std::exchange(loop.lost, true) && loop.options.on_lost) {
        loop.options.on_lost(pa_strerror(pa_context_errno(context)));
      }
      loop.reconnect_later();
    }
    pa_threaded_mainloop_signal(loop.mainloop, 0);
  }

  // A recording stream that came or changed (moved to another source, say), or the server's
  // default devices.
  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    auto& loop = *static_cast<Loop*>(self);
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT && loop.ending.erase(index) > 0) {
        pa_threaded_mainloop_signal(loop.mainloop, 0);
      }
      return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT || facility == PA_SUBSCRIPTION_EVENT_SERVER) loop.sweep();
  }

  static void on_source(pa_context* context, const pa_source_info* info, int eol, void* self) {
    auto& loop = *static_cast<Loop*>(self);
    if (eol == 0 && info != nullptr) {
      loop.source_index = info->index;
      return;
    }
    // No such source (eol < 0): nothing can record it.
    if (eol < 0 || loop.source_index == PA_INVALID_INDEX ||
        !started(pa_context_get_source_output_info_list(context, &Loop::on_output, &loop))) {
      loop.finish();
    }
  }

  static void on_output(pa_context* context, const pa_source_output_info* info, int eol, void* self) {
    auto& loop = *static_cast<Loop*>(self);
    if (eol != 0 || info == nullptr) return loop.finish();
    if (info->source != loop.source_index || loop.ending.contains(info->index)) return;
    const pid_t pid = stream_pid(info->proplist);
    if (pid <= 0 || parent_of(pid) != loop.options.parent || program_of(pid) != loop.options.program) return;
    const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    auto& kill = loop.kills.emplace_back(
        PendingKill{&loop, {.index = info->index, .pid = pid, .application = name != nullptr ? name : ""}});
    if (started(pa_context_kill_source_output(context, info->index, &Loop::on_killed, &kill))) {
      loop.ending.insert(info->index);
    } else {
      loop.kills.pop_back();
    }
  }

  static void on_killed(pa_context*, int success, void* data) {
    auto* kill = static_cast<PendingKill*>(data);
    Loop& loop = *kill->loop;
    const EndedCapture stream = kill->stream;
    loop.kills.remove_if([kill](const PendingKill& pending) { return &pending == kill; });
    if (success == 0) loop.ending.erase(stream.index);  // a later sweep may try again
    if (success != 0 && loop.options.on_ended) loop.options.on_ended(stream);
    pa_threaded_mainloop_signal(loop.mainloop, 0);
  }
};

WebCaptureSweeper::WebCaptureSweeper(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}
WebCaptureSweeper::~WebCaptureSweeper() = default;

bool WebCaptureSweeper::sweep_now(std::chrono::milliseconds limit) {
  Loop& loop = *loop_;
  if (pa_threaded_mainloop_in_thread(loop.mainloop) != 0) return false;  // it would wait for itself
  pa_threaded_mainloop_lock(loop.mainloop);
  Loop::Deadline deadline{.loop = &loop};
  const auto limit_us = std::chrono::duration_cast<std::chrono::microseconds>(std::max(limit, decltype(limit)::zero()));
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.mainloop);
  timeval at{};
  pa_timeval_add(pa_gettimeofday(&at), static_cast<pa_usec_t>(limit_us.count()));
  pa_time_event* timer = api->time_new(api, &at, &Loop::on_deadline, &deadline);
  const auto waiting = [&] { return timer != nullptr && !deadline.passed; };
  const auto ready = [&] { return loop.context != nullptr && pa_context_get_state(loop.context) == PA_CONTEXT_READY; };
  // A connection still being made, or made again, sweeps as soon as it is ready.
  while (!ready() && waiting()) pa_threaded_mainloop_wait(loop.mainloop);
  bool settled = false;
  if (ready()) {
    // A sweep under way may have listed the streams before the latest came; the one it runs
    // after it, or the one begun here, has not.
    const std::uint64_t wanted = loop.begun + 1;
    loop.sweep();
    while (!(settled = loop.settled(wanted)) && waiting() && !loop.lost) pa_threaded_mainloop_wait(loop.mainloop);
  }
  if (timer != nullptr) api->time_free(timer);
  pa_threaded_mainloop_unlock(loop.mainloop);
  return settled;
}

std::expected<std::unique_ptr<WebCaptureSweeper>, std::string> WebCaptureSweeper::start(
    WebCaptureSweeperOptions options) {
  auto loop = std::make_unique<Loop>();
  if (options.source.empty()) options.source = std::string(audio::kVirtualMicUid);
  if (options.parent == 0) options.parent = ::getpid();
  loop->options = std::move(options);
  loop->mainloop = pa_threaded_mainloop_new();
  if (loop->mainloop == nullptr) return std::unexpected(std::string("the audio server connection could not be set up"));
  pa_threaded_mainloop_set_name(loop->mainloop, "quavora-captures");
  // Before the loop runs, so no lock is needed.
  if (!loop->connect()) {
    if (loop->context == nullptr) {
      return std::unexpected(std::string("the audio server connection could not be set up"));
    }
    return std::unexpected(std::string("no audio server answers: ") + pa_strerror(pa_context_errno(loop->context)));
  }
  if (pa_threaded_mainloop_start(loop->mainloop) < 0) {
    return std::unexpected(std::string("the audio server connection thread could not start"));
  }
  return std::unique_ptr<WebCaptureSweeper>(new WebCaptureSweeper(std::move(loop)));
}

}  // namespace quavora::app
