#pragma once
// Which documents may call which commands.
#include "core/url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quavora::app {

// The custom scheme under which the shell serves the embedded pages at host "localhost"; over
// http(s) the same pages live at "<scheme>.localhost".
inline constexpr std::string_view kPageScheme = "quavo";
inline constexpr std::string_view kPageHttpHost = "quavo.localhost";

// The hidden measurement page: "measurement://localhost" or "https://measurement.localhost",
// without user name, password or explicit port.
bool is_measurement_url(const Url& url);

// Whether the document at `page_address` is the main window's own page at the application's
// origin (none: the address could not be read).
bool is_main_application_page(std::string_view label, const std::optional<std::string>& page_address);

// The main window's pages at the application's origin may call every command but
// desktop_measurement_reply; the measurement page may call only that one. `page_address` is
// the calling webview's current address (none when it could not be read).
bool origin_allows(std::string_view label, const std::optional<std::string>& page_address,
                   std::string_view command);

inline constexpr std::string_view kRefusedOrigin = "Command unavailable from this document";

}  // namespace quavora::app
