#include "desktop/auth/http_call.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace quavora::app {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim_ows(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

struct Transfer {
  std::size_t max_body = 0;
  bool too_large = false;
  std::string body;
  std::optional<std::string> content_type;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > transfer.max_body - transfer.body.size()) {
    transfer.too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  transfer.body.append(data, length);
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer.content_type.reset();  // an interim (1xx) reply's fields do not count
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos &&
                                                  iequals(line.substr(0, colon), "content-type") &&
                                                  !transfer.content_type) {
    transfer.content_type = std::string(trim_ows(line.substr(colon + 1)));
  }
  return line.size();
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool has_header(const HttpCallRequest& request, std::string_view name) {
  return std::ranges::any_of(request.headers, [name](const auto& header) { return iequals(header.first, name); });
}

}  // namespace

void CurlUrlDeleter::operator()(CURLU* url) const { curl_url_cleanup(url); }

std::expected<CurlUrl, std::string> parse_curl_url(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  CurlUrl url(curl_url());
  if (!url) return std::unexpected(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  const std::string copy(text);
  if (const CURLUcode error = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return std::unexpected(curl_url_strerror(error));
  }
  return url;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::expected<HttpCallReply, HttpCallFailure> http_call(const HttpCallRequest& request) {
  const auto failed = [](bool reading_body, std::string detail) {
    return std::unexpected(HttpCallFailure{
        reading_body, (reading_body ? "error reading response body: " : "error sending request: ") + detail});
  };
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return failed(false, "the HTTP client could not be built");
  CURL* handle = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> fields;
  const auto add_field = [&fields](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(fields.get(), line.c_str())) {
      (void)fields.release();
      fields.reset(grown);
      return true;
    }
    return false;
  };
  bool built = true;
  for (const auto& [name, value] : request.headers) built = built && add_field(value.empty() ? name + ";" : name + ": " + value);
  // Without these lines libcurl would add a form Content-Type and an Expect of its own.
  if (!has_header(request, "content-type")) built = built && add_field("Content-Type:");
  if (!has_header(request, "expect")) built = built && add_field("Expect:");
  if (!built) return failed(false, "out of memory");

  Transfer transfer{.max_body = request.max_reply_bytes};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_CURLU, request.url);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  char* host = nullptr;
  if (curl_url_get(request.url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    if (is_loopback_host(host)) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_free(host);
  }
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, fields.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);

  const CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) {
    std::string detail = transfer.too_large ? "the reply body is larger than " + std::to_string(request.max_reply_bytes) + " bytes"
                         : error[0] != '\0' ? std::string(error)
                                            : std::string(curl_easy_strerror(result));
    return failed(status != 0, std::move(detail));
  }
  return HttpCallReply{.status = status, .content_type = std::move(transfer.content_type), .body = std::move(transfer.body)};
}

}  // namespace quavora::app
