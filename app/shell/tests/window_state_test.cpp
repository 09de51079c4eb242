#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/window_state.hpp"

namespace quavora::app::shell {
namespace {

namespace fs = std::filesystem;

TEST(WindowState, EachWindowsStateIsKeptBesideTheOthers) {
  const fs::path root = fs::temp_directory_path() / ("quavora-window-state-" + std::to_string(::getpid()));
  const fs::path file = root / "config" / ".window-state.json";
  EXPECT_TRUE(read_window_states(file).empty());

  const WindowGeometry main{.x = -1280, .y = 40, .width = 1180, .height = 750, .maximized = true};
  const WindowGeometry other{.x = 10, .y = 20, .width = 300, .height = 200, .fullscreen = true};
  ASSERT_TRUE(save_window_state(file, "main", main));
  ASSERT_TRUE(save_window_state(file, "other", other));
  ASSERT_TRUE(save_window_state(file, "main", main));
  const auto states = read_window_states(file);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states.at("main"), main);
  EXPECT_EQ(states.at("other"), other);
  fs::remove_all(root);
}

TEST(WindowState, FilesThatAreNotAStateAreIgnored) {
  const fs::path file = fs::temp_directory_path() / ("quavora-window-state-bad-" + std::to_string(::getpid()));
  const struct {
    std::string_view text;
    std::size_t windows;
  } cases[] = {
      {"not json", 0},
      {"[1, 2]", 0},
      {R"({"main": {"x": 1, "y": 2, "width": 3, "height": 4}, "main": {"x": 1, "y": 2, "width": 3, "height": 4}})", 0},
      {R"({"main": {"x": 1, "y": 2, "width": 0, "height": 4}})", 0},
      {R"({"main": {"x": 1.5, "y": 2, "width": 3, "height": 4}})", 0},
      {R"({"main": {"x": 1, "y": 2, "width": 3}, "other": {"x": 1, "y": 2, "width": 3, "height": 4}})", 1},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(read_window_states(file).size(), c.windows) << c.text;
  }
  fs::remove(file);
}

}  // namespace
}  // namespace quavora::app::shell
