#include "desktop/integration/update_check.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <nlohmann/json.hpp>

#include "quavora/common/strict_json.hpp"
#include "quavora/platform/http.hpp"

namespace quavora::app {
namespace {

constexpr std::string_view kFailed = "The update check failed: ";

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier: digits without a leading zero (but "0" itself).
std::optional<unsigned long> numeric(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Pre-release identifiers: numbers before words, numbers by value, words by their bytes.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The dot-separated parts of a text, empty ones included ("" is one empty part).
std::vector<std::string_view> parts(std::string_view text) {
  std::vector<std::string_view> found;
  for (std::size_t at = 0;;) {
    const auto dot = text.find('.', at);
    found.push_back(text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) return found;
    at = dot + 1;
  }
}

}  // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text) {
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!std::ranges::all_of(parts(text.substr(plus + 1)), identifier)) return std::nullopt;
    text = text.substr(0, plus);
  }
  ReleaseVersion version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto word : parts(text.substr(dash + 1))) {
      if (!identifier(word) || (all_digits(word) && !numeric(word))) return std::nullopt;
      version.prerelease.emplace_back(word);
    }
    text = text.substr(0, dash);
  }
  std::vector<unsigned long> core;
  for (const auto part : parts(text)) {
    const auto number = numeric(part);
    if (!number) return std::nullopt;
    core.push_back(*number);
  }
  if (core.size() != 3) return std::nullopt;
  version.major = core[0];
  version.minor = core[1];
  version.patch = core[2];
  return version;
}

std::strong_ordering ReleaseVersion::operator<=>(const ReleaseVersion& other) const {
  if (const auto order = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); order != 0) {
    return order;
  }
  // A release comes after its pre-releases.
  if (prerelease.empty() != other.prerelease.empty()) {
    return prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < std::min(prerelease.size(), other.prerelease.size()); ++i) {
    if (const auto order = compare_identifier(prerelease[i], other.prerelease[i]); order != 0) return order;
  }
  return prerelease.size() <=> other.prerelease.size();
}

std::string linux_update_endpoint(std::string_view endpoint) {
  std::string text(endpoint);
  constexpr std::string_view kMac = "/macos/";
  if (const auto at = text.rfind(kMac); at != std::string::npos) text.replace(at, kMac.size(), "/linux/");
  return text;
}

std::expected<std::optional<std::string>, std::string> check_for_update(const std::string& endpoint,
                                                                        std::string_view running_version,
                                                                        const UpdateCheckLimits& limits) {
  if (endpoint.empty()) return std::unexpected(std::string(kFailed) + "this build names no update address.");
  const auto running = ReleaseVersion::parse(running_version);
  if (!running) return std::unexpected(std::string(kFailed) + "the running version is unreadable.");
  const http::Client client({.connect_timeout = limits.connect_timeout, .request_timeout = limits.request_timeout});
  const auto answer = client.send({.url = endpoint, .headers = {{"Accept", "application/json"}}},
                                  limits.max_manifest_bytes);
  if (!answer) return std::unexpected(std::string(kFailed) + answer.error());
  if (!http::is_success(answer->status)) {
    return std::unexpected(std::string(kFailed) + http::status_error_text(answer->status));
  }
  const auto manifest = strict_json::read_value<strict_json::Value>(
      std::span(reinterpret_cast<const unsigned char*>(answer->body.data()), answer->body.size()));
  const nlohmann::json* version = nullptr;
  if (manifest && manifest->is_object()) {
    const auto found = manifest->find("version");
    if (found != manifest->end() && found->is_string()) version = &*found;
  }
  if (version == nullptr) return std::unexpected(std::string(kFailed) + "the update information names no version.");
  const auto offered = ReleaseVersion::parse(version->get_ref<const std::string&>());
  if (!offered) return std::unexpected(std::string(kFailed) + "the offered version is unreadable.");
  if (*offered <= *running) return std::optional<std::string>();
  return version->get<std::string>();
}

}  // namespace quavora::app
