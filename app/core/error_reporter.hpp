#pragma once
// The error-reporting client: options taken from the DSN, per-thread scopes with tags, extras
// and a fingerprint, before-send hooks, and a transport. Without a DSN the client is inactive
// and sends nothing; with one, events go to the DSN's endpoint from a background thread.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quavora::app {

struct Dsn {
  std::string scheme;      // "https" or "http"
  std::string public_key;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;        // path before the project id, "" or "/prefix"
  std::string project_id;

  // Where events are posted: scheme://host[:port]<path>/api/<project>/store/
  std::string store_url() const;
};

// "scheme://public_key@host[:port][/path]/project_id"; the error says what is wrong.
std::expected<Dsn, std::string> parse_dsn(std::string_view text);

enum class ReportLevel { debug, info, warning, error, fatal };

struct ReportUser {
  std::optional<std::string> id;
};

struct ReportEvent {
  std::string event_id;  // 32 lower-case hex digits
  double timestamp = 0;  // seconds since the Unix epoch
  ReportLevel level = ReportLevel::error;
  std::string message;
  std::string release;
  std::string environment;
  std::string server_name;
  std::vector<std::pair<std::string, std::string>> tags;  // in the order set, names unique
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  std::vector<std::string> fingerprint;  // empty: the service's own grouping
  std::optional<ReportUser> user;

  void set_tag(std::string name, std::string value);
  const std::string* tag(std::string_view name) const;
  nlohmann::ordered_json to_json() const;
};

// Tags, extras and a fingerprint applied to the events captured while the scope is pushed.
struct ReportScope {
  std::vector<std::pair<std::string, std::string>> tags;
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  std::vector<std::string> fingerprint;

  void set_tag(std::string name, std::string value);
  void set_extra(std::string name, nlohmann::ordered_json value) { extra[std::move(name)] = std::move(value); }
  void set_fingerprint(std::vector<std::string> parts) { fingerprint = std::move(parts); }
};

// Amends an outgoing event; none drops it.
using BeforeSend = std::function<std::optional<ReportEvent>(ReportEvent)>;

class ReportTransport {
 public:
  virtual ~ReportTransport() = default;
  // Queues the event and returns at once.
  virtual void send(ReportEvent event) = 0;
  // Waits up to `timeout` for the queue to empty; true when it did.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;
};

struct ReporterOptions {
  std::optional<Dsn> dsn;
  std::string release;
  std::string environment;
  std::string server_name;
  std::string own_module_prefix;
  bool auto_session_tracking = false;
  std::vector<BeforeSend> before_send;
};

class ErrorReporter {
 public:
  // An inactive client: nothing is captured or sent.
  ErrorReporter() = default;
  // Active when the options carry a DSN and a transport is given.
  ErrorReporter(ReporterOptions options, std::unique_ptr<ReportTransport> transport);

  bool active() const { return options_.dsn.has_value() && transport_ != nullptr; }
  const ReporterOptions& options() const { return options_; }

  // Captures a message with the scopes pushed on this thread and, innermost, `scope`.
  void capture_message(std::string message, ReportLevel level, const ReportScope& scope = {});

  // A scope for the events captured on this thread until the guard goes.
  class ScopeGuard {
   public:
    explicit ScopeGuard(ReportScope scope);
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard();
  };
  static ScopeGuard push_scope(ReportScope scope) { return ScopeGuard(std::move(scope)); }

  bool flush(std::chrono::milliseconds timeout);

 private:
  ReporterOptions options_;
  std::unique_ptr<ReportTransport> transport_;
};

// Keeps every event it is given (tests).
class RecordingTransport final : public ReportTransport {
 public:
  void send(ReportEvent event) override;
  bool flush(std::chrono::milliseconds) override { return true; }
  std::vector<ReportEvent> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ReportEvent> events_;
};

struct HttpTransportLimits {
  std::size_t queue_capacity = 64;            // further events are dropped while it is full
  std::chrono::milliseconds request_timeout{30'000};
};

// Posts each event as JSON to the DSN's endpoint with libcurl, one at a time, from a thread of
// its own ("quavora-reports"). Proxies: HTTP_PROXY/http_proxy for http, HTTPS_PROXY/
// https_proxy (else the http proxy) for https; certificates are not checked only when
// SSL_VERIFY is exactly "false".
std::unique_ptr<ReportTransport> http_report_transport(const Dsn& dsn, std::string client_name,
                                                       HttpTransportLimits limits = {});

}  // namespace quavora::app
