#include "quavora/platform/http.hpp"

#include <curl/curl.h>

#include <boost/beast/http/status.hpp>
#include <algorithm>
#include <cctype>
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
  if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL) {
    return "error following redirect: " + detail;
  }
  if (body_started) return "request or response body error: " + detail;
  return "error sending request: " + detail;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == lower(name); });
}

}  // namespace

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
  if (!allowed_scheme(request.url)) return std::unexpected(std::string("builder error: URL scheme is not allowed"));
  CURL* handle = pool_->take();
  if (handle == nullptr) return std::unexpected(std::string("error sending request: the transfer could not be set up"));

  Exchange exchange{.handle = handle, .on_head = &on_head, .on_data = &on_data};
  char error_buffer[CURL_ERROR_SIZE] = {};
  const auto timeout = request.timeout.value_or(settings_.request_timeout);
  const auto connect_timeout = request.connect_timeout.value_or(settings_.connect_timeout);

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings_.max_redirects);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, connect_timeout.count())));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, timeout.count())));
  if (!settings_.use_system_proxy) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // also ignores the proxy variables
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);

  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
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

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string status_error_text(long status) {
  std::string code = std::to_string(status);
  if (status >= 100 && status <= 999) {
    const auto reason = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(static_cast<unsigned>(status)));
    if (reason != "<unknown-status>") code += " " + std::string(reason);
  }
  if (status >= 400 && status <= 499) return "HTTP status client error (" + code + ")";
  if (status >= 500 && status <= 599) return "HTTP status server error (" + code + ")";
  return "HTTP status " + code;
}

}  // namespace quavora::http
