#pragma once
// The popup menus the pages ask the shell for ("menu.popup"): the page describes the entries and
// the rectangle to open at; the shell shows a native menu there and answers the chosen entry's
// id, or null when the menu closed without a choice.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quavora::app::shell {

struct MenuEntry {
  bool separator = false;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;  // a check entry when set
};

// A rectangle of the page's viewport in CSS pixels; a point when it has no size.
struct MenuAnchor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct MenuRequest {
  std::vector<MenuEntry> entries;
  MenuAnchor anchor;
  bool rtl = false;       // the page's direction at the anchor: the menu is mirrored
  bool keyboard = false;  // a key opened it: the first enabled entry starts selected
};

inline constexpr std::size_t kMaxMenuEntries = 64;
inline constexpr std::size_t kMaxMenuIdBytes = 256;
inline constexpr std::size_t kMaxMenuTextBytes = 1024;

// {entries: [{id, text, enabled?, checked?} | {separator: true}], anchor: {x, y, width, height},
// rtl?, keyboard?}. The error is the rejection text, naming the argument at fault.
std::expected<MenuRequest, std::string> read_menu_request(const nlohmann::json& args);

}  // namespace quavora::app::shell
