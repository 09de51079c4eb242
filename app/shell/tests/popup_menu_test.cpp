#include <gtest/gtest.h>

#include <string>

#include "shell/popup_menu.hpp"

namespace quavora::app::shell {
namespace {

using nlohmann::json;

json menu_args() {
  return json::parse(R"({
    "entries": [{"id": "edit", "text": "Edit"}, {"separator": true},
                {"id": "delete", "text": "Delete", "enabled": false, "checked": true}],
    "anchor": {"x": 10.5, "y": 20, "width": 32, "height": 0},
    "rtl": true, "keyboard": null})");
}

TEST(PopupMenuRequest, ReadsEntriesAnchorAndDirection) {
  const auto request = read_menu_request(menu_args());
  ASSERT_TRUE(request) << request.error();
  ASSERT_EQ(request->entries.size(), 3u);
  EXPECT_EQ(request->entries[0].id, "edit");
  EXPECT_TRUE(request->entries[0].enabled);
  EXPECT_FALSE(request->entries[0].checked.has_value());
  EXPECT_TRUE(request->entries[1].separator);
  EXPECT_FALSE(request->entries[2].enabled);
  EXPECT_EQ(request->entries[2].checked, true);
  EXPECT_EQ(request->anchor.x, 10.5);
  EXPECT_EQ(request->anchor.width, 32);
  EXPECT_TRUE(request->rtl);
  EXPECT_FALSE(request->keyboard);
}

TEST(PopupMenuRequest, RefusesWhatCannotBeShownNamingTheArgument) {
  const struct {
    const char* what;
    void (*change)(json&);
    const char* error;
  } cases[] = {
      {"no entries", [](json& a) { a["entries"] = json::array(); }, "invalid args `entries` for command `menu.popup`: expected 1 to 64 entries"},
      {"entries not a list", [](json& a) { a["entries"] = "edit"; }, "invalid args `entries` for command `menu.popup`: expected a list of entries"},
      {"too many entries", [](json& a) { a["entries"] = json::array(); for (int i = 0; i < 65; ++i) a["entries"].push_back({{"id", "x"}, {"text", "x"}}); },
       "invalid args `entries` for command `menu.popup`: expected 1 to 64 entries"},
      {"separators only", [](json& a) { a["entries"] = json::parse(R"([{"separator": true}])"); },
       "invalid args `entries` for command `menu.popup`: a menu of separators only"},
      {"an entry without text", [](json& a) { a["entries"][2].erase("text"); },
       "invalid args `entries` for command `menu.popup`: entry 2: `text` must be a text"},
      {"an empty id", [](json& a) { a["entries"][0]["id"] = ""; }, "invalid args `entries` for command `menu.popup`: entry 0: `id` is empty"},
      {"a long id", [](json& a) { a["entries"][0]["id"] = std::string(257, 'i'); },
       "invalid args `entries` for command `menu.popup`: entry 0: `id` is longer than 256 bytes"},
      {"a NUL in a text", [](json& a) { a["entries"][0]["text"] = std::string("Ed\0it", 5); },
       "invalid args `entries` for command `menu.popup`: entry 0: `text` holds a NUL character"},
      {"enabled as text", [](json& a) { a["entries"][0]["enabled"] = "yes"; },
       "invalid args `entries` for command `menu.popup`: entry 0: `enabled` must be true or false"},
      {"no anchor", [](json& a) { a.erase("anchor"); }, "invalid args `anchor` for command `menu.popup`: expected {x, y, width, height}"},
      {"a negative width", [](json& a) { a["anchor"]["width"] = -1; },
       "invalid args `anchor` for command `menu.popup`: `width` must be finite and not negative"},
      {"a coordinate as text", [](json& a) { a["anchor"]["y"] = "20"; }, "invalid args `anchor` for command `menu.popup`: `y` must be a number"},
      {"rtl as a number", [](json& a) { a["rtl"] = 1; }, "invalid args `rtl` for command `menu.popup`: `rtl` must be true or false"},
  };
  for (const auto& c : cases) {
    json args = menu_args();
    c.change(args);
    const auto request = read_menu_request(args);
    ASSERT_FALSE(request) << c.what;
    EXPECT_EQ(request.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace quavora::app::shell
