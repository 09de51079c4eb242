#pragma once
// The tray view's GTK side; included only by the view and its test probe.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <vector>

#include "shell/tray_presence.hpp"
#include "shell/tray_view.hpp"

namespace quavora::app::shell {

// The key of each item's id ("toggle", "tray-voice:…") in its object data.
inline constexpr const char* kTrayItemIdKey = "quavora-tray-id";

class AppIndicatorTray final : public TrayView {
 public:
  AppIndicatorTray(const std::optional<std::filesystem::path>& icon_dir, TrayViewHandlers handlers);
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;
  ~AppIndicatorTray() override;

  void show(const TrayMenu& menu) override;
  void show_app_menu(const AppMenuLabels& labels) override {
    if (handlers_.on_app_menu) handlers_.on_app_menu(labels);
  }
  bool on_desktop() const override { return shown_.visible && presence_.shown(); }

  AppIndicator* indicator() const { return indicator_; }

 private:
  static void on_item_activated(GtkMenuItem* item, gpointer self);
  static void on_open_activated(GtkMenuItem* item, gpointer self);
  GtkWidget* add_item(GtkWidget* menu, GtkWidget* item, const char* id);
  void show_voices(const std::vector<TrayCheckItem>& voices);

  TrayViewHandlers handlers_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* open_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* voice_ = nullptr;
  GtkWidget* voice_menu_ = nullptr;
  std::vector<GtkWidget*> voice_items_;
  GtkWidget* quality_ = nullptr;
  std::array<GtkWidget*, 3> quality_items_{};
  GtkWidget* monitoring_ = nullptr;
  GtkWidget* toggle_ = nullptr;
  GtkWidget* quit_ = nullptr;
  TrayMenu shown_;
  TrayPresence presence_;
  bool showing_ = false;  // programmatic changes of check items emit "activate" too
  bool offered_again_ = false;  // the icon to a tray that had not taken it (logged once)
};

}  // namespace quavora::app::shell
