#pragma once
// The main window's page of a running quavora-live-test, driven as a person would: elements are
// found by role and accessible name, test id or text (through the control seam's script runs),
// then pressed and typed into with XTest on the virtual display; screenshots of the window are
// saved as test artefacts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "x_display.hpp"

namespace quavora::app::live_test {

// What identifies an element; empty members are not compared. `name` is the accessible name
// (aria-labelledby, aria-label, a label of a form field, an image's alt, the text, the title or
// placeholder), `text` the element's whole text, both with runs of white space as one space.
struct Locator {
  std::string role;  // the role attribute's first word, else the element's implicit role
  std::string name;
  std::string test_id;  // data-testid
  std::string text;
  std::string within;  // a CSS selector of an ancestor the element must have
};
inline Locator by_role(std::string role, std::string name = {}) { return {.role = std::move(role), .name = std::move(name)}; }
inline Locator by_test_id(std::string id) { return {.test_id = std::move(id)}; }
inline Locator by_text(std::string text) { return {.text = std::move(text)}; }

class Page {
 public:
  Page(std::uint16_t control_port, std::string token, XDisplay& display, std::filesystem::path artefacts);
  // The control seam of a new run of the application.
  void attach(std::uint16_t control_port, std::string token) {
    port_ = control_port;
    token_ = std::move(token);
  }

  // Runs `body` as the body of an async function in the page: its result as JSON (undefined as
  // null), or the text of what it threw.
  std::expected<nlohmann::json, std::string> eval(std::string_view body);
  // Polls the script expression until it is truthy; false when `guard` ran out first.
  bool wait_for(std::string_view expression, std::chrono::milliseconds guard = std::chrono::seconds(20));
  // The one visible element the locator matches, scrolled into view: its rectangle on the
  // screen. Fails when none or several match, or when another element covers its centre.
  std::expected<ScreenRect, std::string> find(const Locator& locator);
  // Waits up to `guard` for the element to be enabled and still, then presses the left button at
  // its centre.
  std::expected<void, std::string> click(const Locator& locator,
                                         std::chrono::milliseconds guard = std::chrono::seconds(20));
  // Presses the form field that `label` labels and, once it has the focus, types the text; fails
  // unless the field then holds it. (The webview handles keys apart from presses: a key sent
  // before the press has moved the focus goes elsewhere.)
  std::expected<void, std::string> fill(const std::string& label, std::string_view text,
                                        std::chrono::milliseconds guard = std::chrono::seconds(20));
  // Keys to the focused element.
  std::expected<void, std::string> type(std::string_view text) { return display_.type(text); }
  std::expected<void, std::string> press_key(std::string_view keysym, bool shift = false) {
    return display_.press_key(keysym, shift);
  }
  // The popup menu the page opened, as the shell shows it: each entry's text, "-" for a separator,
  // "[x] " before a checked one, "( )" around a disabled one, "> " before the selected one, then
  // "rtl" when it is mirrored. Empty when no menu is shown.
  std::expected<std::vector<std::string>, std::string> popup_menu();
  // The main window and its page area on the screen.
  std::expected<ScreenRect, std::string> window_area();
  std::expected<ScreenRect, std::string> page_area();
  // Saves the window (or that part of the screen) as <artefacts>/NN-<name>.png, numbered in the
  // order taken; the file.
  std::expected<std::filesystem::path, std::string> screenshot(std::string_view name,
                                                               std::optional<ScreenRect> area = std::nullopt);

 private:
  std::expected<ScreenRect, std::string> locate(const Locator& locator, bool enabled);
  std::expected<nlohmann::json, std::string> control(std::string method, std::string target, std::string body);
  std::expected<ScreenRect, std::string> area(const char* which);

  std::uint16_t port_;
  std::string token_;
  XDisplay& display_;
  std::filesystem::path artefacts_;
  int screenshots_ = 0;
};

}  // namespace quavora::app::live_test
