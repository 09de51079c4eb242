#pragma once
// Reads and drives the tray's menu from a GUI test, as the indicator holds it: no panel is
// needed to show it.
#include <string>
#include <string_view>

namespace quavora::app {
class TrayView;
}

namespace quavora::app::shell::testing {

// The indicator's menu, one line per item as its label shows it, submenu items indented:
// "[x] " or "[ ] " before a check item, " (disabled)" after an insensitive one, "---" for a
// separator.
std::string tray_menu_outline(const TrayView& view);
// Whether the indicator asks to be shown in the panel.
bool tray_shown(const TrayView& view);
// Picks the item with that id as a click does; false when there is none or it is disabled.
bool pick_tray_item(const TrayView& view, std::string_view id);
// The indicator's secondary activation, as a middle click on it sends it.
bool secondary_activate_tray(const TrayView& view);
// Opens the indicator's menu at the top left corner of the screen, as a panel shows it on a click
// (for a screenshot: no panel is needed), and closes it again.
void open_tray_menu(const TrayView& view);
void close_tray_menu(const TrayView& view);
// Takes the indicator's icon out of the tray behind the tray model's back, as a dock request the
// tray missed leaves it.
void drop_tray_icon(const TrayView& view);

}  // namespace quavora::app::shell::testing
