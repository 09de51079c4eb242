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

bool is_main_application_page(std::string_view label, const std::optional<std::string>& page_address) {
  if (label != "main" || !page_address) return false;
  const auto url = parse_url(*page_address);
  return url && at_application_origin(*url) && url->username.empty() && url->password.empty();
}

bool origin_allows(std::string_view label, const std::optional<std::string>& page_address,
                   std::string_view command) {
  if (label == "measurement") {
    if (!page_address) return false;
    const auto url = parse_url(*page_address);
    return url && is_measurement_url(*url) && command == kMeasurementReply;
  }
  return is_main_application_page(label, page_address) && command != kMeasurementReply;
}

}  // namespace quavora::app
