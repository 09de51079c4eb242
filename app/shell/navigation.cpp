#include "shell/navigation.hpp"

#include "core/origin.hpp"
#include "core/url.hpp"

namespace quavora::app::shell {

NavigationVerdict navigation_verdict(std::string_view label, std::string_view address) {
  const auto url = parse_url(address);
  if (!url) return NavigationVerdict::refuse;
  if (label == "measurement") return is_measurement_url(*url) ? NavigationVerdict::allow : NavigationVerdict::refuse;
  const bool plain = url->username.empty() && url->password.empty() && !url->port;
  if (url->scheme == kPageScheme) return plain && url->host == "localhost" ? NavigationVerdict::allow : NavigationVerdict::refuse;
  if (url->scheme == "about") return url->path == "blank" ? NavigationVerdict::allow : NavigationVerdict::refuse;
  if (url->scheme == "http" || url->scheme == "https") return NavigationVerdict::open_externally;
  return NavigationVerdict::refuse;
}

TitlebarAction titlebar_double_click_action(std::string_view setting) {
  if (setting == "none") return TitlebarAction::none;
  if (setting == "minimize") return TitlebarAction::minimize;
  if (setting == "lower") return TitlebarAction::lower;
  if (setting == "menu") return TitlebarAction::menu;
  return TitlebarAction::toggle_maximize;
}

}  // namespace quavora::app::shell
