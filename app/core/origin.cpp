#include "core/origin.hpp"

namespace quavora::app {
namespace {

constexpr std::string_view kMeasurementReply = "desktop_measurement_reply";

bool at_application_origin(const Url& url) {
  if (url.scheme == kPageScheme) return url.host == "localhost";
  return (url.scheme == "http" || url.scheme == "https") && url.host == kPageHttpHost && !url.port;
}

}  // namespace

bool is_measurement_url(const Url& url) {
  if (!url.username.empty() || !url.password.empty() || url.port) return false;
  return (url.scheme == "measurement" && url.host == "localhost") ||
         (url.scheme == "https" && url.host == "measurement.localhost");
}

bool origin_allows(std::string_view label, const std::optional<std::string>& page_address,
                   std::string_view command) {
  if (!page_address) return false;
  const auto url = parse_url(*page_address);
  if (!url) return false;
  if (label == "measurement") return is_measurement_url(*url) && command == kMeasurementReply;
  if (!at_application_origin(*url)) return false;
  if (label != "main" || !url->username.empty() || !url->password.empty()) return false;
  return command != kMeasurementReply;
}

}  // namespace quavora::app
