#include "pulse_connection.hpp"

#include <unistd.h>

#include <cassert>

#include "quavora/common/log.hpp"
#include "quavora/platform/realtime.hpp"

namespace quavora::audio::pulse {
namespace {

void signal_loop(pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

std::string no_server_text(std::string_view cause) {
  return "No PulseAudio or PipeWire audio server answers (" + std::string(cause) +
         "); start one (for example with `systemctl --user start pipewire-pulse` or `pulseaudio --start`) "
         "and try again.";
}

bool by_pipewire(const char* driver) { return std::string_view(driver != nullptr ? driver : "") == "PipeWire"; }

DeviceFacts facts_of(const pa_sink_info& info) {
  const bool pipewire = by_pipewire(info.driver);
  return DeviceFacts{.direction = Direction::output,
                     .index = info.index,
                     .name = info.name != nullptr ? info.name : "",
                     .description = info.description != nullptr ? info.description : "",
                     .spec = info.sample_spec,
                     .map = info.channel_map,
                     .owner_module = info.owner_module,
                     .monitor_source = info.monitor_source_name != nullptr ? info.monitor_source_name : "",
                     .monitor_index = info.monitor_source,
                     .sink_latency_heard = (info.flags & PA_SINK_HARDWARE) != 0 || !pipewire,
                     .pipewire = pipewire};
}

DeviceFacts facts_of(const pa_source_info& info) {
  return DeviceFacts{.direction = Direction::input,
                     .index = info.index,
                     .name = info.name != nullptr ? info.name : "",
                     .description = info.description != nullptr ? info.description : "",
                     .spec = info.sample_spec,
                     .map = info.channel_map,
                     .owner_module = info.owner_module,
                     .pipewire = by_pipewire(info.driver)};
}

// Collects the answers of an info request; `failed` when the server refused it.
struct Collected {
  std::vector<DeviceFacts> devices;
  bool failed = false;
};

void collect_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto& out = *static_cast<Collected*>(data);
  if (eol < 0) out.failed = true;
  if (eol == 0 && info != nullptr) out.devices.push_back(facts_of(*info));
}

void collect_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto& out = *static_cast<Collected*>(data);
  if (eol < 0) out.failed = true;
  // A sink's monitor is part of the sink, not a microphone.
  if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) out.devices.push_back(facts_of(*info));
}

}  // namespace

std::string error_text(int code) {
  const char* text = pa_strerror(code);
  return text != nullptr ? text : "Unknown audio server error";
}

Connection::Lock::Lock(pa_threaded_mainloop* loop) : loop_(loop) {
  assert(!pa_threaded_mainloop_in_thread(loop_));
  pa_threaded_mainloop_lock(loop_);
}

Connection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

std::expected<std::shared_ptr<Connection>, std::string> Connection::open(std::string_view server) {
  std::shared_ptr<Connection> connection(new Connection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return std::unexpected(no_server_text("the connection could not be set up"));
  pa_threaded_mainloop_set_name(connection->loop_, "quavora-pulse");
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quavora");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
  connection->context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->loop_), "Quavora", properties);
  pa_proplist_free(properties);
  if (connection->context_ == nullptr) return std::unexpected(no_server_text("the connection could not be set up"));
  pa_context_set_state_callback(connection->context_, &Connection::on_state, connection.get());
  if (pa_threaded_mainloop_start(connection->loop_) < 0) {
    return std::unexpected(no_server_text("the connection thread could not start"));
  }

  Lock held = connection->lock();
  const std::string address(server);
  pa_context* context = connection->context_;
  if (pa_context_connect(context, address.empty() ? nullptr : address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      !connection->wait_until([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; })) {
    return std::unexpected(no_server_text(connection->error_text()));
  }
  return connection;
}

void Connection::ask_realtime() {
  std::call_once(realtime_, [this] {
    const pid_t thread = loop_thread_.load();
    if (thread == 0) return;
    const auto grant = platform::make_thread_realtime(thread, {.priority = 10});
    log::line("Audio server callbacks: real-time scheduling " + platform::grant_text(grant) + ".");
  });
}

Connection::~Connection() {
  if (loop_ == nullptr) return;
  if (context_ != nullptr) {
    Lock held(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_stop(loop_);  // without the lock: it joins the loop thread
  pa_threaded_mainloop_free(loop_);
}

void Connection::on_state(pa_context* context, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  if (pa_context_get_state(context) == PA_CONTEXT_READY) connection.loop_thread_.store(::gettid());
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && connection.on_lost_) {
    auto on_lost = std::move(connection.on_lost_);
    connection.on_lost_ = nullptr;
    on_lost();
  }
  pa_threaded_mainloop_signal(connection.loop_, 0);
}

std::expected<std::uint64_t, std::string> Connection::watch_removal(Direction direction, std::uint32_t index,
                                                                  std::function<void()> on_removed) {
  if (!subscribed_) {
    pa_context_set_subscribe_callback(context_, &Connection::on_event, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
    if (auto done = run([&](pa_context_success_cb_t cb, void* data) { return pa_context_subscribe(context_, mask, cb, data); });
        !done) {
      return std::unexpected(done.error());
    }
    subscribed_ = true;
  }
  const auto facility = direction == Direction::output ? PA_SUBSCRIPTION_EVENT_SINK : PA_SUBSCRIPTION_EVENT_SOURCE;
  removal_watches_.push_back({next_watch_, facility, index, std::move(on_removed)});
  return next_watch_++;
}

void Connection::end_removal_watch(std::uint64_t key) {
  std::erase_if(removal_watches_, [key](const RemovalWatch& watch) { return watch.key == key; });
}

void Connection::on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE) return;
  const auto facility = static_cast<pa_subscription_event_type_t>(type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK);
  // A callback may end its own watch: call a copy of the matching ones.
  std::vector<std::function<void()>> due;
  for (const auto& watch : connection.removal_watches_) {
    if (watch.facility == facility && watch.index == index) due.push_back(watch.on_removed);
  }
  for (const auto& call : due) call();
}

bool Connection::alive() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string Connection::error_text() const { return pulse::error_text(pa_context_errno(context_)); }

bool Connection::wait_until(const std::function<bool()>& done) const {
  for (;;) {
    if (done()) return true;
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
    pa_threaded_mainloop_wait(loop_);  // wakes on every state change and spuriously: check again
  }
}

bool Connection::wait(pa_operation* operation) const {
  if (operation == nullptr) return false;
  pa_operation_set_state_callback(operation, &signal_loop, loop_);
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

std::expected<std::vector<DeviceFacts>, std::string> Connection::list(Direction direction) const {
  Collected collected;
  pa_operation* operation = direction == Direction::output
                                ? pa_context_get_sink_info_list(context_, &collect_sink, &collected)
                                : pa_context_get_source_info_list(context_, &collect_source, &collected);
  if (!wait(operation) || collected.failed) return std::unexpected(error_text());
  return std::move(collected.devices);
}

std::expected<std::optional<DeviceFacts>, std::string> Connection::find(Direction direction,
                                                                        std::string_view name) const {
  Collected collected;
  const std::string wanted(name);
  pa_operation* operation =
      direction == Direction::output
          ? pa_context_get_sink_info_by_name(context_, wanted.c_str(), &collect_sink, &collected)
          : pa_context_get_source_info_by_name(context_, wanted.c_str(), &collect_source, &collected);
  if (!wait(operation)) return std::unexpected(error_text());
  if (collected.failed) {
    // pipewire-pulse answers "killed" for a device that is being removed.
    const int code = pa_context_errno(context_);
    if (code == PA_ERR_NOENTITY || code == PA_ERR_KILLED) return std::nullopt;
    return std::unexpected(error_text());
  }
  // pipewire-pulse answers a sink's monitor name with the sink itself.
  if (collected.devices.empty() || collected.devices.front().name != wanted) return std::nullopt;
  return std::move(collected.devices.front());
}

std::expected<std::vector<Recorder>, std::string> Connection::recorders() const {
  struct Collected {
    std::vector<Recorder> recorders;
    bool failed = false;
  } collected;
  pa_operation* operation = pa_context_get_source_output_info_list(
      context_,
      [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
        auto& out = *static_cast<Collected*>(data);
        if (eol < 0) out.failed = true;
        if (eol != 0 || info == nullptr) return;
        const char* target = pa_proplist_gets(info->proplist, "target.object");
        out.recorders.push_back({info->index, info->source, target != nullptr ? target : ""});
      },
      &collected);
  if (!wait(operation) || collected.failed) return std::unexpected(error_text());
  return std::move(collected.recorders);
}

std::expected<bool, std::string> Connection::recorder_exists(std::uint32_t index) const {
  struct Answer {
    bool found = false;
    bool failed = false;
  } answer;
  pa_operation* operation = pa_context_get_source_output_info(
      context_, index,
      [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
        auto& out = *static_cast<Answer*>(data);
        if (eol < 0) out.failed = true;
        if (eol == 0 && info != nullptr) out.found = true;
      },
      &answer);
  if (!wait(operation)) return std::unexpected(error_text());
  if (answer.failed) {
    const int code = pa_context_errno(context_);
    if (code == PA_ERR_NOENTITY || code == PA_ERR_KILLED) return false;
    return std::unexpected(error_text());
  }
  return answer.found;
}

std::expected<void, std::string> Connection::move_recorder(std::uint32_t index, const std::string& source) const {
  auto moved = run([&](pa_context_success_cb_t done, void* data) {
    return pa_context_move_source_output_by_name(context_, index, source.c_str(), done, data);
  });
  if (!moved && pa_context_errno(context_) == PA_ERR_NOENTITY) return {};
  return moved;
}

std::expected<std::string, std::string> Connection::default_name(Direction direction) const {
  struct Answer {
    std::string name;
    Direction direction;
  } answer{{}, direction};
  pa_operation* operation = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto& out = *static_cast<Answer*>(data);
        if (info == nullptr) return;
        const char* name = out.direction == Direction::output ? info->default_sink_name : info->default_source_name;
        if (name != nullptr) out.name = name;
      },
      &answer);
  if (!wait(operation)) return std::unexpected(error_text());
  return std::move(answer.name);
}

std::expected<void, std::string> Connection::run(
    const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start) const {
  int outcome = -1;
  pa_operation* operation = start([](pa_context*, int success, void* out) { *static_cast<int*>(out) = success; },
                                  &outcome);
  if (!wait(operation) || outcome != 1) return std::unexpected(error_text());
  return {};
}

}  // namespace quavora::audio::pulse
