#pragma once
// Which navigations a webview may perform, decided from its label and the address alone.
#include <string_view>

namespace quavora::app::shell {

enum class NavigationVerdict {
  allow,
  refuse,
  open_externally,  // refused here and handed to the system opener
};

// The "measurement" webview loads only the measurement page. Every other webview stays at the
// application's own origin (the page scheme at host "localhost", without user name, password
// or port) or about:blank; http and https addresses go to the opener; anything else (file:,
// data:, other schemes, unparsable text) is refused.
NavigationVerdict navigation_verdict(std::string_view label, std::string_view address);

// What a double click on the title-bar strip does, after the desktop's setting
// ("gtk-titlebar-double-click"): "none", "minimize", "lower" and "menu" as named; anything else,
// or no setting, toggles the maximised state.
enum class TitlebarAction { none, toggle_maximize, minimize, lower, menu };
TitlebarAction titlebar_double_click_action(std::string_view setting);

}  // namespace quavora::app::shell
