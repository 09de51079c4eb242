#pragma once
// The page side of the command bridge, injected at document start into every webview's top
// frame before any page script runs.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quavora::app::shell {

// The script message handler the bridge posts calls to.
inline constexpr std::string_view kBridgeHandler = "quavora";
// A binary answer travels as {"__quavora_bytes__": base64 text} and reaches the page as an
// ArrayBuffer.
inline constexpr const char* kBytesMarker = "__quavora_bytes__";

// Defines window.__QUAVORA_SHELL__ = {invoke(command, args), listen(event, handler)} over the
// handler, and keeps the browser's context menu away from every element.
std::string_view bridge_script();

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace quavora::app::shell
