#pragma once
// Window-state persistence: ".window-state.json" in the configuration folder keeps, per window
// label, the size and position of the window in its normal state and whether it was maximised
// or full-screen. Visibility and decorations are not kept.
#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace quavora::app::shell {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// The states in `file`; a missing or unreadable file, or one that is not such a record, gives
// none, and an entry that is not a window's state is skipped.
WindowStates read_window_states(const std::filesystem::path& file);

// Replaces the state of `label` in `file`, keeping the other windows' states.
std::expected<void, std::string> save_window_state(const std::filesystem::path& file, const std::string& label,
                                                   const WindowGeometry& geometry);

}  // namespace quavora::app::shell
