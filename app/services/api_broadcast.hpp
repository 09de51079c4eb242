#pragma once
// The local control API's event broadcast: one bounded queue per open event stream, fed by
// publishers that never wait for a stream. A stream that falls 64 events behind is dropped.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quavora/common/channel.hpp"

namespace quavora::app {

struct NativeApiState;

// One published event, shared by the queues of every stream: its name, its value, and its frame
// on the event stream ("event: NAME\ndata: VALUE\n\n"), written once.
class ApiEvent {
 public:
  ApiEvent(std::string_view name, const nlohmann::json& value);
  const std::string& name() const { return data_->name; }
  const nlohmann::json& value() const { return data_->value; }
  const std::string& frame() const { return data_->frame; }

 private:
  struct Data {
    std::string name;
    nlohmann::json value;
    std::string frame;
  };
  std::shared_ptr<const Data> data_;
};

inline constexpr std::size_t kApiSubscriberQueue = 64;

class ApiSubscribers {
 public:
  // A queue for one stream, receiving what is published from now on. Once the subscriber has
  // been dropped from the list, the queue closes after its waiting events.
  Receiver<ApiEvent> subscribe();

  // Queues a copy of the event for every subscriber without waiting. A subscriber whose queue is
  // full or whose receiving end is gone is dropped; the others keep their order.
  void publish(std::string_view name, const nlohmann::json& value);

  std::size_t size() const;

  // Called after each publication that had a subscriber, outside the list's lock (the event
  // streams' writer wakes on it).
  void set_published_hook(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  std::vector<Sender<ApiEvent>> senders_;
  std::function<void()> published_;
};

// The process-wide subscriber list, created on first use.
ApiSubscribers& api_subscribers();

// Publishes to the process-wide list; callable from any thread.
void publish_api_event(std::string_view name, const nlohmann::json& value);

// Points the state's publishing hook at publish_api_event; called once at start-up.
void connect_api_broadcast(NativeApiState& state);

}  // namespace quavora::app
