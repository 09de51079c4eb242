#include "quavora/platform/http.hpp"

#include <curl/curl.h>

#include <boost/beast/http/status.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>

#include "quavora/common/os_error.hpp"

namespace quavora::http {
namespace {

constexpr std::size_t kIdleHandles = 8;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool allowed_scheme(std::string_view url) {
  const std::string head = lower(url.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// Set once by a test deployment before its first request, never in the shipped application.
std::atomic<const TestServicesRoute*> test_services{nullptr};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's view of the answer while curl runs it.
struct Exchange {
  CURL* handle = nullptr;
  const Client::HeadHandler* on_head = nullptr;
  const Client::DataHandler* on_data = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  std::optional<std::string> abort_error;  // a handler's error, returned as it is
  const std::atomic<bool>* cancel = nullptr;

  bool deliver_head() {
    head_delivered = true;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    if (!*on_head) return true;
    if (auto accepted = (*on_head)(head); !accepted) {
      abort_error = accepted.error();
      return false;
    }
    return true;
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange.head.headers.clear();  // a new answer: an interim one or a redirect came before
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    exchange.head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (!exchange.head_delivered && !exchange.deliver_head()) return 0;
  if (*exchange.on_data) {
    if (auto taken = (*exchange.on_data)(std::span<const char>(data, size * count)); !taken) {
      exchange.abort_error = taken.error();
      return 0;
    }
  }
  return size * count;
}

// libcurl's progress callback, about once a second even while nothing arrives: a set cancel flag
// ends the transfer.
int on_transfer_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& exchange = *static_cast<Exchange*>(user);
  return exchange.cancel != nullptr && exchange.cancel->load(std::memory_order_acquire) ? 1 : 0;
}

std::string transfer_error(CURL* handle, CURLcode code, const char* error_buffer, bool body_started) {
  std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  long os_errno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  if (os_errno != 0) {
    const std::string system_text = std::strerror(static_cast<int>(os_errno));
    if (detail.find(system_text) != std::string::npos) {
      detail += " (os error " + std::to_string(os_errno) + ")";
    } else {
      detail += ": " + os_error_text(static_cast<int>(os_errno));
    }
  }
  // A limit that ran out while the name was resolved is worded otherwise by libcurl.
  if (code == CURLE_OPERATION_TIMEDOUT && detail.find("timed out") == std::string::npos) detail += " (timed out)";
  if (code == CURLE_TOO_MANY_REDIRECTS) return "error following redirect: " + detail;
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // The scheme of a redirect's target, or an answer that is no HTTP at all (what a server of
    // another protocol sends, or bytes a kept-alive connection still held).
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status <= 399) return "error following redirect: " + detail;
    return "error sending request: the answer is not HTTP (" + detail + ")";
  }
  if (body_started) return "request or response body error: " + detail;
  return "error sending request: " + detail;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == lower(name); });
}

}  // namespace

struct ParsedUrl::Handle {
  CURLU* url = curl_url();
  ~Handle() { curl_url_cleanup(url); }
};

ParsedUrl::ParsedUrl(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ParsedUrl::ParsedUrl(ParsedUrl&& other) noexcept = default;
ParsedUrl& ParsedUrl::operator=(ParsedUrl&& other) noexcept = default;
ParsedUrl::~ParsedUrl() = default;

std::expected<ParsedUrl, std::string> ParsedUrl::parse(std::string_view text) {
  // libcurl reads a C string: an embedded NUL would cut the URL short.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  auto handle = std::make_unique<Handle>();
  if (handle->url == nullptr) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  const std::string copy(text);
  if (const CURLUcode error = curl_url_set(handle->url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return std::unexpected(std::string(curl_url_strerror(error)));
  }
  return ParsedUrl(std::move(handle));
}

std::optional<std::string> ParsedUrl::scheme() const { return url_part(handle_->url, CURLUPART_SCHEME); }

std::optional<std::string> ParsedUrl::host() const { return url_part(handle_->url, CURLUPART_HOST); }

std::optional<std::uint16_t> ParsedUrl::port() const {
  const auto text = url_part(handle_->url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!text) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool ParsedUrl::has_user_info() const {
  return url_part(handle_->url, CURLUPART_USER) || url_part(handle_->url, CURLUPART_PASSWORD) ||
         url_part(handle_->url, CURLUPART_OPTIONS);
}

bool ParsedUrl::set_host(std::string_view host) {
  const std::string copy(host);
  return curl_url_set(handle_->url, CURLUPART_HOST, copy.c_str(), 0) == CURLUE_OK;
}

std::string ParsedUrl::text() const { return url_part(handle_->url, CURLUPART_URL).value_or(""); }

struct Client::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;

  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }

  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_reset(handle);  // keeps the handle's open connections
        return handle;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* handle) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kIdleHandles) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }
};

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

Client::Client(ClientSettings settings) : settings_(std::move(settings)), pool_(std::make_unique<Pool>()) {
  global_init();
}

Client::~Client() = default;

std::expected<ResponseHead, std::string> Client::stream(const Request& request, const HeadHandler& on_head,
                                                        const DataHandler& on_data) const {
  const bool scheme_allowed = request.parsed_url != nullptr
                                  ? request.parsed_url->scheme() == "http" || request.parsed_url->scheme() == "https"
                                  : allowed_scheme(request.url);
  if (!scheme_allowed) return std::unexpected(std::string("builder error: URL scheme is not allowed"));
  CURL* handle = pool_->take();
  if (handle == nullptr) return std::unexpected(std::string("error sending request: the transfer could not be set up"));

  Exchange exchange{.handle = handle, .on_head = &on_head, .on_data = &on_data, .cancel = request.cancel};
  if (request.cancel != nullptr && request.cancel->load(std::memory_order_acquire)) {
    pool_->give_back(handle);
    return std::unexpected(std::string(kCancelled));
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  const auto timeout = request.timeout.value_or(settings_.request_timeout);
  const auto connect_timeout = request.connect_timeout.value_or(settings_.connect_timeout);

  if (request.parsed_url != nullptr) {
    curl_easy_setopt(handle, CURLOPT_CURLU, request.parsed_url->handle_->url);
  } else {
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, settings_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings_.max_redirects);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, connect_timeout.count())));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, timeout.count())));
  if (const TestServicesRoute* route = test_services.load(std::memory_order_acquire)) {
    curl_easy_setopt(handle, CURLOPT_PROXY, route->proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
    curl_blob authority{.data = const_cast<char*>(route->authority_pem.data()),
                        .len = route->authority_pem.size(),
                        .flags = CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &authority);
  } else if (!settings_.use_system_proxy) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // also ignores the proxy variables
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  // Pooled handles keep their options: the progress callback is set, or turned off, each time.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, request.cancel != nullptr ? 0L : 1L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, request.cancel != nullptr ? on_transfer_progress : nullptr);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, request.cancel != nullptr ? &exchange : nullptr);

  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // "Name:" would remove a header; "Name;" sends it empty.
    header_list = curl_slist_append(header_list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  if (request.method == "POST" || request.body) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // No form type of curl's own, and no 100-continue round trip for large bodies.
    if (!has_header(request.headers, "Content-Type")) header_list = curl_slist_append(header_list, "Content-Type:");
    header_list = curl_slist_append(header_list, "Expect:");
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list);

  const CURLcode code = curl_easy_perform(handle);
  std::expected<ResponseHead, std::string> result;
  if (exchange.abort_error) {
    result = std::unexpected(*exchange.abort_error);
  } else if (code == CURLE_ABORTED_BY_CALLBACK && request.cancel != nullptr && request.cancel->load()) {
    result = std::unexpected(std::string(kCancelled));
  } else if (code != CURLE_OK) {
    result = std::unexpected(transfer_error(handle, code, error_buffer, exchange.head_delivered));
  } else if (!exchange.head_delivered && !exchange.deliver_head()) {
    result = std::unexpected(*exchange.abort_error);
  } else {
    result = std::move(exchange.head);
  }

  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(header_list);
  pool_->give_back(handle);
  return result;
}

std::expected<Response, std::string> Client::send(const Request& request, std::size_t body_limit) const {
  Response response;
  const HeadHandler no_head_check;
  const DataHandler collect = [&](std::span<const char> piece) -> std::expected<void, std::string> {
    if (piece.size() > body_limit - response.body.size()) {
      return std::unexpected("request or response body error: the body is larger than " + std::to_string(body_limit) +
                             " bytes");
    }
    response.body.append(piece.data(), piece.size());
    return {};
  };
  auto head = stream(request, no_head_check, collect);
  if (!head) return std::unexpected(std::move(head.error()));
  static_cast<ResponseHead&>(response) = std::move(*head);
  return response;
}

void use_test_services(TestServicesRoute route) {
  // Kept for the rest of the process (transfers may read it at any time); a later call changes nothing.
  static const TestServicesRoute kept = std::move(route);
  test_services.store(&kept, std::memory_order_release);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string reason_phrase(long status) {
  namespace bhttp = boost::beast::http;
  if (status < 100 || status > 999) return {};
  const bhttp::status code = bhttp::int_to_status(static_cast<unsigned>(status));
  // Codes some servers use that no standard defines.
  if (code == bhttp::status::unknown || code == bhttp::status::connection_closed_without_response ||
      code == bhttp::status::client_closed_request || code == bhttp::status::network_connect_timeout_error) {
    return {};
  }
  return std::string(bhttp::obsolete_reason(code));
}

std::string status_error_text(long status) {
  std::string code = std::to_string(status);
  if (const std::string reason = reason_phrase(status); !reason.empty()) code += " " + reason;
  if (status >= 400 && status <= 499) return "HTTP status client error (" + code + ")";
  if (status >= 500 && status <= 599) return "HTTP status server error (" + code + ")";
  return "HTTP status " + code;
}

}  // namespace quavora::http
