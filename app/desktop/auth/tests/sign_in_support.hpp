#pragma once
// A browser for sign-in tests: the opener hands the address to a script on a thread of its own,
// which plays the user's browser against the loopback listener.
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/url.hpp"
#include "desktop/auth/form_text.hpp"
#include "quavora/testsupport/http_client.hpp"

namespace quavora::app::testing {

// The browser address as the script sees it.
struct BrowserVisit {
  Url url;
  std::vector<std::pair<std::string, std::string>> query;

  std::string value(std::string_view key) const {
    for (const auto& [name, value] : query) {
      if (name == key) return value;
    }
    return {};
  }
  std::uint16_t listener_port() const {
    const auto redirect = parse_url(value("redirect_uri"));
    return redirect && redirect->port ? *redirect->port : 0;
  }
  // Sends raw bytes to the listener and returns all it answers.
  std::string send(std::string_view bytes) const { return testsupport::raw_exchange(listener_port(), bytes); }
  std::string get(std::string_view target) const {
    return send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  std::string callback(std::string_view query_tail) const {
    return get("/auth/callback?state=" + value("state") + (query_tail.empty() ? "" : "&") + std::string(query_tail));
  }
};

// The visit of a browser address that parses, else none.
inline std::optional<BrowserVisit> visit_of(const std::string& address) {
  auto url = parse_url(address);
  if (!url) return std::nullopt;
  auto query = parse_form(url->query.value_or(""));
  return BrowserVisit{.url = std::move(*url), .query = std::move(query)};
}

class ScriptedBrowser final : public SystemOpener {
 public:
  using Script = std::function<void(const BrowserVisit&)>;

  explicit ScriptedBrowser(Script script = {}) : script_(std::move(script)) {}
  ~ScriptedBrowser() override { join(); }

  // Waits for the scripts started so far.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }

  std::expected<void, std::string> open(const std::string& target) override {
    auto visit = visit_of(target);
    if (!visit) return std::unexpected("the browser could not read " + target);
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    if (script_) threads_.emplace_back([script = script_, visit = std::move(*visit)] { script(visit); });
    return {};
  }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::thread> threads_;
};

// Status code and body of a raw HTTP reply; status 0 when there was none.
struct RawReply {
  int status = 0;
  std::string head;
  std::string body;
};

inline RawReply parse_raw_reply(const std::string& raw) {
  RawReply reply;
  const auto end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  reply.head = raw.substr(0, end + 2);
  reply.body = raw.substr(end + 4);
  return reply;
}

}  // namespace quavora::app::testing
