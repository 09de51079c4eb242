#pragma once
// Drives a built shell from a GUI test on the main thread: runs the loop until a condition
// holds, runs script in a page, watches navigation decisions, closes windows and takes
// screenshots.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/navigation.hpp"

namespace quavora::app::shell {
class Shell;
}

namespace quavora::app::shell::testing {

struct Navigation {
  std::string label;
  std::string uri;
  NavigationVerdict verdict;
};

class GuiProbe {
 public:
  explicit GuiProbe(Shell& shell);
  ~GuiProbe();

  // Runs the main loop until `done` holds; false when a generous safety bound ran out first.
  bool spin_until(const std::function<bool()>& done);
  // Waits until the window's page has loaded.
  bool wait_loaded(std::string_view label);
  // Runs `body` as the body of an async function in the window's page and waits for it: its
  // result as JSON (undefined as null), or the text of what it threw.
  std::expected<nlohmann::json, std::string> run_js(std::string_view label, std::string_view body);
  // The navigation decisions made since the probe was made.
  const std::vector<Navigation>& navigations() const { return navigations_; }
  // Loads an address in the window, as a navigation the page did not start.
  void load(std::string_view label, const std::string& uri);
  // Asks the window to close, as its close button does.
  void close_window(std::string_view label);
  // Whether GTK shows the window now.
  bool shown(std::string_view label);
  // Saves what the window shows as a PNG file.
  std::expected<void, std::string> save_screenshot(std::string_view label, const std::filesystem::path& file);

 private:
  Shell& shell_;
  std::vector<Navigation> navigations_;
};

}  // namespace quavora::app::shell::testing
