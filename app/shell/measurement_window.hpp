#pragma once
// The hidden measurement window: desktop_measurement_start opens it with the pages' bootstrap,
// and the `measurement` scheme serves it its fixed page document and the page set's scripts
// under a policy that admits the analytics service and nothing else.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "shell/app_context.hpp"
#include "shell/shell.hpp"

namespace quavora::app::shell {

inline constexpr std::string_view kMeasurementLabel = "measurement";
inline constexpr std::string_view kMeasurementUrl = "measurement://localhost/";
// The platform the measurement page reports.
inline constexpr std::string_view kMeasurementPlatform = "linux";

// The policy of every measurement response.
std::string measurement_policy();

// The scheme's answer to one request. Only the measurement webview gets pages: the document at
// the root, and "measurement.js" or "assets/…js" scripts of the page set (`find_page`).
PageResponse measurement_response(const SchemeRequest& request,
                                  const std::function<std::optional<PageFile>(std::string_view path)>& find_page);

// Opens a webview window on the main thread; the error is the shell's text.
using OpenWindow = std::function<std::expected<void, std::string>(const WebviewSpec& spec)>;

// desktop_measurement_start: the window is opened (or, when it exists, its page asked to
// resynchronise) on the main thread over `open`.
void plug_measurement_commands(CommandTable& table, OpenWindow open);

}  // namespace quavora::app::shell
