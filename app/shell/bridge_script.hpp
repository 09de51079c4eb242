#pragma once
// The page side of the command bridge, injected at document start into every webview's top
// frame before any page script runs, and what every frame gets.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quavora::app::shell {

// The script message handler the bridge posts calls to.
inline constexpr std::string_view kBridgeHandler = "quavora";
// A binary answer travels as {"__quavora_bytes__": base64 text} and reaches the page as an
// ArrayBuffer. One larger than a piece (ShellLimits) also names its transfer and whole size; the
// bridge asks for the other pieces with {transfer, token} messages, each answered by
// {"__quavora_bytes__": base64 text}.
inline constexpr const char* kBytesMarker = "__quavora_bytes__";
inline constexpr const char* kTransferMarker = "__quavora_transfer__";
inline constexpr const char* kSizeMarker = "__quavora_size__";

// Defines window.__QUAVORA_SHELL__ = {invoke(command, args), listen(event, handler)} over the
// handler. Every call carries `token`, which tells the top frame's calls from those of other
// frames (they see the handler too).
std::string bridge_script(std::string_view token);

// Keeps the browser's context menu away from every element; injected into every frame.
std::string_view no_context_menu_script();

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace quavora::app::shell
