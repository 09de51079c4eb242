#pragma once
// Drives a built shell from a GUI test on the main thread: runs the loop until a condition
// holds, runs script in a page, watches navigation decisions, closes windows and takes
// screenshots.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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

// The response that brought the page a window shows. (WebKit keeps the headers of HTTP responses
// only, so those of a custom scheme are seen by their effect in the page.)
struct PageAnswer {
  int status = 0;
  std::string mime_type;
};

// What the About dialog on screen shows.
struct AboutView {
  std::string program;
  std::string version;
  std::string licence;  // the licence text the dialog's licence page shows
  int logo_width = 0;  // 0 without a logo of ours
  int logo_height = 0;
  std::string notices_button;  // the label of the button that opens the notices; empty when none
};

// A window's place and size on the screen, in pixels.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class GuiProbe {
 public:
  explicit GuiProbe(Shell& shell);
  ~GuiProbe();

  // Adds a script that runs at document start in the top frame of windows made from now on,
  // after the bridge.
  void add_document_script(std::string script);
  // Runs the main loop until `done` holds; false when a generous safety bound ran out first.
  bool spin_until(const std::function<bool()>& done);
  // Waits until the window's page has loaded.
  bool wait_loaded(std::string_view label);
  // Runs `body` as the body of an async function in the window's page and waits for it: its
  // result as JSON (undefined as null), or the text of what it threw.
  std::expected<nlohmann::json, std::string> run_js(std::string_view label, std::string_view body);
  // What the page's invoke(command, args) answers: its value, or {"error": the rejection text}.
  // `args` is a script expression.
  nlohmann::json invoke(std::string_view label, std::string_view command, std::string_view args);
  // The response of the page the window shows; none before one arrived.
  std::optional<PageAnswer> page_answer(std::string_view label);
  // The navigation decisions made since the probe was made.
  const std::vector<Navigation>& navigations() const { return navigations_; }
  // Loads an address in the window, as a navigation the page did not start.
  void load(std::string_view label, const std::string& uri);
  // Asks the window to close, as its close button does.
  void close_window(std::string_view label);
  // Ends the page process of the window, as a crash does, and waits until the shell has heard of it.
  bool end_page_process(std::string_view label);
  // Gives the window's page the keyboard: keys typed on the display reach it.
  void focus_keyboard(std::string_view label);
  // Whether GTK shows the window now.
  bool shown(std::string_view label);
  // The button texts of the message dialog on screen, in order; empty when none is shown.
  std::vector<std::string> dialog_buttons();
  // The title its own title bar shows; empty when it has none.
  std::string dialog_title_bar();
  // Answers the message dialog on screen as a press of the button at `index` does, or, with
  // -1, as closing it without a button does.
  void answer_dialog(int index);
  // The popup menu a page opened, as shown: each entry's text, "-" for a separator, with "[x] "
  // before a checked entry's, "( )" around a disabled one's and "> " before the selected one's;
  // then "rtl" when it is laid out right to left. Empty when no menu is shown.
  std::vector<std::string> popup_menu();
  // Chooses the menu's entry at `index` as a click on it does; -1 closes the menu as Escape does.
  void answer_menu(int index);
  // The popup menu a page opened, relative to the top left corner of its window's webview; none
  // when no menu is shown.
  std::optional<Box> popup_menu_box();
  // The main window's application menu: each submenu's title followed by its items' texts ("-"
  // for a separator), then "rtl" when the menu bar lays out right to left.
  std::vector<std::string> app_menu();
  // The file chooser on screen; none when none is shown.
  std::optional<Box> file_chooser_box();
  // The texts of the file chooser's cancel and accept buttons.
  std::vector<std::string> file_chooser_buttons();
  // Closes the file chooser as its cancel button does.
  void cancel_file_chooser();
  // The default screen's size.
  Box screen();
  // Makes `font` (a Pango font description) the font of every widget.
  void use_font(const std::string& font);
  // Chooses the entry of the main window's application menu whose text is `text`; false when none.
  bool choose_app_menu(std::string_view text);
  // The About dialog on screen; none when none is shown.
  std::optional<AboutView> about_dialog();
  // Clicks the About dialog's button that opens the third-party notices.
  void open_notices_from_about();
  // The text of the third-party notices window on screen; none when none is shown.
  std::optional<std::string> notices_text();
  // Whether the notices window on screen shows the text at `offset` (in characters) in bold.
  bool notices_bold_at(int offset);
  // Closes the About dialog and the notices window, as their Close buttons do.
  void close_about();
  // Every text the About dialog and the notices window on screen show of their own, in widget
  // order: their titles, and the labels and buttons on screen (not the notices themselves).
  std::vector<std::string> about_texts();
  // Saves what the window shows as a PNG file.
  std::expected<void, std::string> save_screenshot(std::string_view label, const std::filesystem::path& file);
  // Saves what the About dialog shows as a PNG file.
  std::expected<void, std::string> save_about_screenshot(const std::filesystem::path& file);
  // Saves what the message dialog on screen shows as a PNG file.
  std::expected<void, std::string> save_message_dialog_screenshot(const std::filesystem::path& file);
  // Saves what the notices window shows as a PNG file.
  std::expected<void, std::string> save_notices_screenshot(const std::filesystem::path& file);
  // Saves what the popup menu on screen (a page's, or the tray's opened by the tray probe) shows.
  std::expected<void, std::string> save_menu_screenshot(const std::filesystem::path& file);

 private:
  Shell& shell_;
  std::vector<Navigation> navigations_;
};

}  // namespace quavora::app::shell::testing
