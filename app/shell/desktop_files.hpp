#pragma once
// The desktop entries through which the desktop starts quavora-live: at login (launch at login)
// and for "quavora-live:" links (the deep-link scheme).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quavora::app::shell {

// One argument of a desktop entry's Exec key, quoted and escaped so that the desktop passes
// it on unchanged.
std::string desktop_exec_argument(std::string_view argument);

// The entry that starts `executable --autostart` at login.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& executable);
// The entry that hands a `scheme:` URL to `executable`.
std::expected<std::string, std::string> deep_link_entry(const std::filesystem::path& executable,
                                                        std::string_view scheme);

// Launch at login: "quavora-live.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart).
class LaunchAtLogin {
 public:
  LaunchAtLogin(std::filesystem::path autostart_dir, std::filesystem::path executable);

  std::expected<bool, std::string> is_enabled() const;
  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;

 private:
  std::filesystem::path file_;
  std::filesystem::path executable_;
};

// Writes the deep-link entry to `applications_dir` ($XDG_DATA_HOME/applications) unless it is
// there already, and then makes it the scheme's handler with `xdg-mime default` (a missing
// xdg-mime is no failure: the entry still announces the scheme).
std::expected<void, std::string> register_deep_link(const std::filesystem::path& applications_dir,
                                                    const std::filesystem::path& executable, std::string_view scheme);

inline constexpr std::string_view kDesktopFileName = "quavora-live.desktop";

}  // namespace quavora::app::shell
