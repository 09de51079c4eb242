#pragma once
// The tray's commands and its menu events. The pages send the tray its texts with the four
// commands; the tray's items only emit events to the pages.
#include <string_view>

#include "core/command_table.hpp"

namespace quavora::app {

// set_tray_state before setup has built the tray.
inline constexpr std::string_view kTrayNotReady = "The tray is not ready yet.";

// set_tray_state, set_tray_voices, set_tray_audio_controls, set_tray_visible: each posts its
// change of the tray to the main thread and answers as soon as it is posted.
void plug_tray_commands(CommandTable& table);

// An item of the tray or of the application menu was picked; on the main thread.
void handle_tray_menu_event(AppHandle& app, std::string_view id);

}  // namespace quavora::app
