#pragma once
// The tray in the desktop's panel over Ayatana AppIndicator: an indicator whose GtkMenu mirrors
// the core's tray model. Without a status-notifier watcher on the session bus the icon is offered
// to an XEmbed system tray; where neither displays it no tray shows (the view says so), but the
// menu is built and kept current.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/tray_state.hpp"

namespace quavora::app::shell {
class Shell;

struct TrayViewHandlers {
  std::function<void(std::string_view id)> on_item;  // an item of the menu was picked
  // The menu's first item, the status line, or the indicator's secondary activation (a middle
  // click on it): indicators have no signal of their own for a left click, which opens the menu.
  std::function<void()> on_activate;
  // The desktop stopped displaying the tray (its panel or tray went away).
  std::function<void()> on_gone;
  // The pages' texts for the application menu, which travel with the tray's.
  std::function<void(const AppMenuLabels&)> on_app_menu;
};

// Builds the indicator and its menu with the creation texts; on the main thread. The icon is
// drawn into `icon_dir` (a private folder); without one the theme's microphone icon stands in.
std::unique_ptr<TrayView> make_tray_view(const std::optional<std::filesystem::path>& icon_dir,
                                         TrayViewHandlers handlers);

// Tray creation in setup, on the main thread: the view with its handlers (the core's tray menu
// events; the main window shown on activation, and when the tray goes while it is hidden)
// recorded in the tray's cell, which is then ready for set_tray_state. The application menu's
// texts that arrive with the tray's go to the shell's menu.
void create_tray(Shell& shell);

}  // namespace quavora::app::shell
