#include "core/error_reporter.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>

#include "core/uuid.hpp"
#include "core/url.hpp"
#include "quavora/common/named_thread.hpp"
#include "quavora/common/time.hpp"

namespace quavora::app {
namespace {

thread_local std::vector<ReportScope> tl_scopes;

void set_unique(std::vector<std::pair<std::string, std::string>>& tags, std::string name, std::string value) {
  for (auto& [existing, old] : tags) {
    if (existing == name) {
      old = std::move(value);
      return;
    }
  }
  tags.emplace_back(std::move(name), std::move(value));
}

std::string_view level_name(ReportLevel level) {
  switch (level) {
    case ReportLevel::debug: return "debug";
    case ReportLevel::info: return "info";
    case ReportLevel::warning: return "warning";
    case ReportLevel::error: return "error";
    case ReportLevel::fatal: return "fatal";
  }
  return "error";
}

void apply(const ReportScope& scope, ReportEvent& event) {
  for (const auto& [name, value] : scope.tags) event.set_tag(name, value);
  for (const auto& [name, value] : scope.extra.items()) event.extra[name] = value;
  if (!scope.fingerprint.empty()) event.fingerprint = scope.fingerprint;
}

}  // namespace

std::string Dsn::store_url() const {
  std::string url = scheme + "://" + host;
  if (port) url += ':' + std::to_string(*port);
  return url + path + "/api/" + project_id + "/store/";
}

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return std::unexpected(url.error());
  if (url->scheme != "https" && url->scheme != "http") return std::unexpected("unsupported scheme");
  if (url->username.empty()) return std::unexpected("missing public key");
  const auto slash = url->path.rfind('/');
  const std::string project = url->path.substr(slash + 1);
  if (project.empty() || !std::all_of(project.begin(), project.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected("invalid project id");
  }
  return Dsn{.scheme = url->scheme,
             .public_key = url->username,
             .host = url->host.value_or(""),
             .port = url->port,
             .path = url->path.substr(0, slash),
             .project_id = project};
}

void ReportEvent::set_tag(std::string name, std::string value) { set_unique(tags, std::move(name), std::move(value)); }

const std::string* ReportEvent::tag(std::string_view name) const {
  for (const auto& [existing, value] : tags) {
    if (existing == name) return &value;
  }
  return nullptr;
}

nlohmann::ordered_json ReportEvent::to_json() const {
  nlohmann::ordered_json out;
  out["event_id"] = event_id;
  out["timestamp"] = timestamp;
  out["platform"] = "native";
  out["level"] = level_name(level);
  out["message"] = {{"formatted", message}};
  out["release"] = release;
  out["environment"] = environment;
  out["server_name"] = server_name;
  nlohmann::ordered_json tag_object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : tags) tag_object[name] = value;
  out["tags"] = std::move(tag_object);
  out["extra"] = extra;
  if (!fingerprint.empty()) out["fingerprint"] = fingerprint;
  if (user) {
    nlohmann::ordered_json user_object = nlohmann::ordered_json::object();
    if (user->id) user_object["id"] = *user->id;
    out["user"] = std::move(user_object);
  }
  return out;
}

void ReportScope::set_tag(std::string name, std::string value) { set_unique(tags, std::move(name), std::move(value)); }

ErrorReporter::ErrorReporter(ReporterOptions options, std::unique_ptr<ReportTransport> transport)
    : options_(std::move(options)), transport_(std::move(transport)) {}

void ErrorReporter::capture_message(std::string message, ReportLevel level, const ReportScope& scope) {
  if (!active()) return;
  ReportEvent event;
  std::string id = new_uuid_v4();
  std::erase(id, '-');
  event.event_id = std::move(id);
  event.timestamp = now_unix_seconds();
  event.level = level;
  event.message = std::move(message);
  event.release = options_.release;
  event.environment = options_.environment;
  event.server_name = options_.server_name;
  for (const auto& pushed : tl_scopes) apply(pushed, event);
  apply(scope, event);
  std::optional<ReportEvent> outgoing = std::move(event);
  for (const auto& hook : options_.before_send) {
    outgoing = hook(std::move(*outgoing));
    if (!outgoing) return;
  }
  transport_->send(std::move(*outgoing));
}

ErrorReporter::ScopeGuard::ScopeGuard(ReportScope scope) { tl_scopes.push_back(std::move(scope)); }

ErrorReporter::ScopeGuard::~ScopeGuard() { tl_scopes.pop_back(); }

bool ErrorReporter::flush(std::chrono::milliseconds timeout) { return !transport_ || transport_->flush(timeout); }

void RecordingTransport::send(ReportEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<ReportEvent> RecordingTransport::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

class HttpTransport final : public ReportTransport {
 public:
  HttpTransport(const Dsn& dsn, std::string client_name, HttpTransportLimits limits)
      : url_(dsn.store_url()),
        auth_("X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + client_name +
              ", sentry_key=" + dsn.public_key),
        limits_(limits) {
    const auto http_proxy = env_text("HTTP_PROXY") ? env_text("HTTP_PROXY") : env_text("http_proxy");
    if (dsn.scheme == "https") {
      proxy_ = env_text("HTTPS_PROXY") ? env_text("HTTPS_PROXY") : env_text("https_proxy");
      if (!proxy_) proxy_ = http_proxy;
    } else {
      proxy_ = http_proxy;
    }
    const char* verify = std::getenv("SSL_VERIFY");
    verify_ = verify == nullptr || std::string_view(verify) != "false";
    auto thread = NamedThread::spawn("quavora-reports", [this] { run(); });
    if (thread) thread_ = std::move(*thread);
  }

  ~HttpTransport() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void send(ReportEvent event) override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || !thread_.joinable() || queue_.size() >= limits_.queue_capacity) return;
      queue_.push_back(event.to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    wake_.notify_all();
  }

  bool flush(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !sending_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_ || queue_.empty()) return;  // events still queued at the end are dropped
      std::string body = std::move(queue_.front());
      queue_.pop_front();
      sending_ = true;
      lock.unlock();
      post(body);
      lock.lock();
      sending_ = false;
      idle_.notify_all();
    }
  }

  void post(const std::string& body) const {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, auth_.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.request_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy_ ? proxy_->c_str() : "");
    if (!verify_) {
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    curl_easy_perform(curl);  // delivery failures drop the event
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }

  const std::string url_;
  const std::string auth_;
  const HttpTransportLimits limits_;
  std::optional<std::string> proxy_;
  bool verify_ = true;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool sending_ = false;
  bool stopping_ = false;
  NamedThread thread_;
};

}  // namespace

std::unique_ptr<ReportTransport> http_report_transport(const Dsn& dsn, std::string client_name,
                                                       HttpTransportLimits limits) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_unique<HttpTransport>(dsn, std::move(client_name), limits);
}

}  // namespace quavora::app
