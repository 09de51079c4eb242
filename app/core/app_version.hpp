#pragma once
#include <string_view>

namespace quavora::app {

// The application's version: shown to the user, carried by error reports and announced to the
// product's services.
inline constexpr std::string_view kAppVersion = "2.12.2";

}  // namespace quavora::app
