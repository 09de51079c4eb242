#include <string>

#include "desktop/auth/desktop_auth.hpp"

namespace quavora::app {
namespace {

constexpr std::string_view kLogoUrl = "https://www.quavora.com/brand/quavora-live-logo.svg";

constexpr std::string_view kStyle =
    ":root{color-scheme:dark}"
    "*{box-sizing:border-box}"
    "html,body{margin:0;min-height:100%}"
    "body{background:#0d0e12;color:#f4f6f9;"
    "font-family:\"Outfit\",\"Avenir Next\",Avenir,-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif}"
    ".page{display:flex;flex-direction:column;min-height:100vh;padding:1.5rem}"
    ".logo{display:block;align-self:flex-start;height:30px;width:auto}"
    "main{flex:1;display:flex;align-items:center;justify-content:center;padding:3rem 0}"
    ".card{width:100%;max-width:25rem;padding:1.75rem;border:1px solid rgba(255,255,255,.06);"
    "border-radius:24px;background:#1a1d24;"
    "box-shadow:inset 0 1px 0 rgba(255,255,255,.04),0 24px 48px rgba(0,0,0,.35)}"
    ".tile{display:flex;align-items:center;justify-content:center;width:2.75rem;height:2.75rem;"
    "border-radius:.75rem;border:1px solid}"
    ".ok{border-color:rgba(30,235,167,.28);background:rgba(30,235,167,.12);color:#1eeba7}"
    ".err{border-color:rgba(247,100,100,.2);background:rgba(247,100,100,.08);color:#f76464}"
    ".tile svg{width:20px;height:20px;fill:none;stroke:currentColor;stroke-linecap:round;stroke-linejoin:round}"
    "h1{margin:1.5rem 0 0;font-size:1.75rem;font-weight:600;line-height:1.15;letter-spacing:-.025em}"
    "p{margin:.625rem 0 0;font-size:15px;line-height:1.6;color:#a6adb8}"
    "@media (min-width:640px){.page{padding:1.5rem 2.5rem}.card{padding:2.25rem}}";

std::string page(std::string_view title, std::string_view tile, std::string_view icon, std::string_view heading,
                 std::string_view paragraph) {
  std::string out =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
      "<meta name=\"robots\" content=\"noindex,nofollow\">\n<meta name=\"theme-color\" content=\"#0d0e12\">\n<title>";
  out.append(title).append("</title>\n<style>").append(kStyle).append("</style>\n</head>\n<body>\n<div class=\"page\">\n");
  out.append("<img class=\"logo\" src=\"").append(kLogoUrl).append("\" width=\"118\" height=\"30\" alt=\"Quavora\">\n");
  out.append("<main><div class=\"card\">\n<div class=\"tile ").append(tile).append("\" aria-hidden=\"true\">");
  out.append(icon).append("</div>\n<h1>").append(heading).append("</h1>\n<p>").append(paragraph);
  out.append("</p>\n</div></main>\n</div>\n</body>\n</html>\n");
  return out;
}

}  // namespace

std::string_view sign_in_success_page() {
  static const std::string html =
      page("You\u2019re signed in \u00b7 Quavora Live", "ok",
           "<svg viewBox=\"0 0 24 24\" width=\"20\" height=\"20\" stroke-width=\"2.4\"><path d=\"M5 12.5l4.5 4.5L19 7.5\"/></svg>",
           "You\u2019re signed in", "Your account is ready. Return to Quavora Live to continue. This tab can be closed.");
  return html;
}

std::string_view sign_in_failure_page() {
  static const std::string html =
      page("Sign-in did not finish \u00b7 Quavora Live", "err",
           "<svg viewBox=\"0 0 24 24\" width=\"20\" height=\"20\" stroke-width=\"2.2\"><circle cx=\"12\" cy=\"12\" r=\"9\"/>"
           "<path d=\"M12 7.5v5.5M12 16.5h.01\"/></svg>",
           "Sign-in did not finish", "Close this tab and try again from the app.");
  return html;
}

}  // namespace quavora::app
