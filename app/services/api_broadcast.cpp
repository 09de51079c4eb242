#include "services/api_broadcast.hpp"

#include "core/native_api_state.hpp"

namespace quavora::app {

Receiver<ApiEvent> ApiSubscribers::subscribe() {
  auto [sender, receiver] = make_channel<ApiEvent>(kApiSubscriberQueue);
  std::lock_guard lock(mutex_);
  senders_.push_back(std::move(sender));
  return std::move(receiver);
}

ApiEvent::ApiEvent(std::string_view name, const nlohmann::json& value)
    : data_(std::make_shared<const Data>(
          Data{std::string(name), value, "event: " + std::string(name) + "\ndata: " + value.dump() + "\n\n"})) {}

void ApiSubscribers::publish(std::string_view name, const nlohmann::json& value) {
  std::function<void()> published;
  {
    std::lock_guard lock(mutex_);
    if (senders_.empty()) return;
    const ApiEvent event(name, value);
    std::erase_if(senders_, [&](Sender<ApiEvent>& sender) { return !sender.try_send(ApiEvent(event)).has_value(); });
    published = published_;
  }
  if (published) published();
}

void ApiSubscribers::set_published_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  published_ = std::move(hook);
}

std::size_t ApiSubscribers::size() const {
  std::lock_guard lock(mutex_);
  return senders_.size();
}

ApiSubscribers& api_subscribers() {
  // Never destroyed: publishers on detached threads may still run while the process exits.
  static ApiSubscribers* const list = new ApiSubscribers;
  return *list;
}

void publish_api_event(std::string_view name, const nlohmann::json& value) { api_subscribers().publish(name, value); }

void connect_api_broadcast(NativeApiState& state) { state.publish_event = publish_api_event; }

}  // namespace quavora::app
