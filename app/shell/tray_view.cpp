#include "shell/tray_view.hpp"

#include <cairo.h>

#include "core/app_handle.hpp"
#include "core/core_commands.hpp"
#include "core/managed_states.hpp"
#include "core/paths.hpp"
#include "core/tray_commands.hpp"
#include "quavora/common/log.hpp"
#include "shell/outside_destroy.hpp"
#include "shell/shell.hpp"
#include "shell/startup.hpp"
#include "shell/tray_view_impl.hpp"

namespace quavora::app::shell {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIndicatorId = "quavora-live";
constexpr const char* kIconName = "quavora-live-tray";
constexpr const char* kFallbackIconName = "audio-input-microphone";
constexpr int kIconSize = 36;

// The icon: five bars of a voice's level, light on a clear ground for dark and light panels alike.
bool write_icon(const fs::path& file) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.92, 0.93, 0.95, 1.0);
  cairo_set_line_width(cr, 4.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  constexpr double kHeights[] = {8, 18, 26, 18, 8};
  for (int i = 0; i < 5; ++i) {
    const double x = 6.0 + 6.0 * i;
    cairo_move_to(cr, x, (kIconSize - kHeights[i]) / 2.0);
    cairo_line_to(cr, x, (kIconSize + kHeights[i]) / 2.0);
  }
  cairo_stroke(cr);
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

// Labels are plain text: voice names come from outside, so no mnemonics and no markup.
GtkWidget* plain_item(const char* text) { return gtk_menu_item_new_with_label(text); }
GtkWidget* check_item(const TrayCheckItem& item) {
  GtkWidget* widget = gtk_check_menu_item_new_with_label(item.text.c_str());
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
  return widget;
}

void set_text(GtkWidget* item, const std::string& text) {
  const gchar* now = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  if (now == nullptr || text != now) gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
}

void set_checked(GtkWidget* item, bool checked) {
  if (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != checked) {
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
  }
}

void set_enabled(GtkWidget* item, bool enabled) {
  if (gtk_widget_get_sensitive(item) != enabled) gtk_widget_set_sensitive(item, enabled);
}

// Hiding or dropping the icon unmaps and destroys its XEmbed window, which a tray that ends can have
// taken along before GDK hears of it.
void set_status(AppIndicator* indicator, AppIndicatorStatus status) {
  ignoring_outside_destroys([&] { app_indicator_set_status(indicator, status); });
}

bool same_entries(const std::vector<TrayCheckItem>& a, const std::vector<TrayCheckItem>& b) {
  return std::ranges::equal(
      a, b, [](const TrayCheckItem& x, const TrayCheckItem& y) { return x.id == y.id && x.text == y.text; });
}

}  // namespace

AppIndicatorTray::AppIndicatorTray(const std::optional<fs::path>& icon_dir, TrayViewHandlers handlers)
    : handlers_(std::move(handlers)) {
  const TrayMenu& first = shown_;
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  open_ = add_item(menu_, plain_item(first.open_text.c_str()), nullptr);
  g_object_set_data_full(G_OBJECT(open_), kTrayItemIdKey, g_strdup("open"), g_free);
  g_signal_connect(open_, "activate", G_CALLBACK(on_open_activated), this);
  add_item(menu_, gtk_separator_menu_item_new(), nullptr);
  status_ = add_item(menu_, plain_item(first.status.c_str()), nullptr);
  g_signal_connect(status_, "activate", G_CALLBACK(on_open_activated), this);

  voice_ = add_item(menu_, plain_item(first.voice_title.c_str()), nullptr);
  voice_menu_ = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(voice_), voice_menu_);
  gtk_widget_set_sensitive(voice_, first.voice_enabled);

  quality_ = add_item(menu_, plain_item(first.quality_title.c_str()), nullptr);
  GtkWidget* quality_menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(quality_), quality_menu);
  for (std::size_t i = 0; i < quality_items_.size(); ++i) {
    quality_items_[i] = add_item(quality_menu, check_item(first.quality[i]), first.quality[i].id.c_str());
  }
  monitoring_ = add_item(menu_, check_item(first.monitoring), first.monitoring.id.c_str());
  add_item(menu_, gtk_separator_menu_item_new(), nullptr);
  toggle_ = add_item(menu_, plain_item(first.toggle_text.c_str()), "toggle");
  add_item(menu_, gtk_separator_menu_item_new(), nullptr);
  quit_ = add_item(menu_, plain_item(first.quit_text.c_str()), "quit");

  const bool own_icon = icon_dir && write_icon(*icon_dir / (std::string(kIconName) + ".png"));
  if (icon_dir && !own_icon) log::line("The tray icon could not be written to " + icon_dir->string());
  indicator_ = own_icon ? app_indicator_new_with_path(kIndicatorId, kIconName,
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str())
                        : app_indicator_new(kIndicatorId, kFallbackIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator_, "Quavora Live");
  app_indicator_set_label(indicator_, "Quavora", "Quavora");
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_secondary_activate_target(indicator_, open_);
  presence_.on_gone([this] {
    if (handlers_.on_gone) handlers_.on_gone();
  });
  // Hidden and shown again, the indicator's XEmbed icon asks the tray to dock it anew.
  presence_.on_unembedded([this] {
    if (!shown_.visible) return;
    if (!offered_again_) log::line("The tray on the screen has not taken the icon; it is offered again");
    offered_again_ = true;
    set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  });
}

AppIndicatorTray::~AppIndicatorTray() {
  for (GtkWidget* item : {open_, status_, monitoring_, toggle_, quit_}) {
    g_signal_handlers_disconnect_by_data(item, this);
  }
  for (GtkWidget* item : quality_items_) g_signal_handlers_disconnect_by_data(item, this);
  for (GtkWidget* item : voice_items_) g_signal_handlers_disconnect_by_data(item, this);
  ignoring_outside_destroys([this] { g_object_unref(indicator_); });
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

GtkWidget* AppIndicatorTray::add_item(GtkWidget* menu, GtkWidget* item, const char* id) {
  if (id != nullptr) {
    g_object_set_data_full(G_OBJECT(item), kTrayItemIdKey, g_strdup(id), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), this);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

void AppIndicatorTray::show(const TrayMenu& menu) {
  showing_ = true;
  set_text(open_, menu.open_text);
  set_text(status_, menu.status);
  set_text(voice_, menu.voice_title);
  set_enabled(voice_, menu.voice_enabled);
  show_voices(menu.voices);
  set_text(quality_, menu.quality_title);
  for (std::size_t i = 0; i < quality_items_.size(); ++i) {
    set_text(quality_items_[i], menu.quality[i].text);
    set_checked(quality_items_[i], menu.quality[i].checked);
  }
  set_text(monitoring_, menu.monitoring.text);
  set_checked(monitoring_, menu.monitoring.checked);
  set_text(toggle_, menu.toggle_text);
  set_enabled(toggle_, menu.toggle_enabled);
  set_text(quit_, menu.quit_text);
  const auto status = menu.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE;
  if (app_indicator_get_status(indicator_) != status) set_status(indicator_, status);
  presence_.set_icon_offered(menu.visible);
  shown_ = menu;
  showing_ = false;
}

void AppIndicatorTray::show_voices(const std::vector<TrayCheckItem>& voices) {
  if (!same_entries(voices, shown_.voices) || voice_items_.size() != voices.size()) {
    for (GtkWidget* item : voice_items_) gtk_widget_destroy(item);
    voice_items_.clear();
    for (const TrayCheckItem& voice : voices) {
      voice_items_.push_back(add_item(voice_menu_, check_item(voice), voice.id.c_str()));
    }
    return;
  }
  for (std::size_t i = 0; i < voices.size(); ++i) set_checked(voice_items_[i], voices[i].checked);
}

void AppIndicatorTray::on_item_activated(GtkMenuItem* item, gpointer data) {
  auto& self = *static_cast<AppIndicatorTray*>(data);
  if (self.showing_) return;
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kTrayItemIdKey));
  if (id == nullptr) return;
  const std::string picked = id;
  if (self.handlers_.on_item) self.handlers_.on_item(picked);
  // A check item has toggled itself; what it shows is the model's to say.
  const TrayMenu shown = self.shown_;
  self.show(shown);
}

void AppIndicatorTray::on_open_activated(GtkMenuItem*, gpointer data) {
  auto& self = *static_cast<AppIndicatorTray*>(data);
  if (!self.showing_ && self.handlers_.on_activate) self.handlers_.on_activate();
}

std::unique_ptr<TrayView> make_tray_view(const std::optional<fs::path>& icon_dir, TrayViewHandlers handlers) {
  return std::make_unique<AppIndicatorTray>(icon_dir, std::move(handlers));
}

void create_tray(Shell& shell) {
  AppHandle& app = shell;
  if (!app.is_main_thread()) panic("tray setup must run on the main thread");
  std::optional<fs::path> icon_dir;
  if (const auto& temp = app.paths().temp_dir) {
    const fs::path dir = *temp / "quavora-live-tray";
    if (auto made = ensure_private_dir(dir)) {
      icon_dir = dir;
    } else {
      log::line("The tray icon has no folder: " + made.error());
    }
  }
  TrayCell& tray = *app.states().tray;
  // Gone while the window is hidden, the tray would leave nothing on screen to come back through.
  const auto show_if_hidden = [&app] {
    const auto main = app.window("main");
    if (main && !main->is_visible().value_or(true)) activate_main_window_now(app);
  };
  tray.init(make_tray_view(icon_dir, {.on_item = [&app](std::string_view id) { handle_tray_menu_event(app, id); },
                                      .on_activate = [&app] { activate_main_window(app); },
                                      .on_gone = show_if_hidden,
                                      .on_app_menu = [&shell](const AppMenuLabels& labels) { shell.show_app_menu(labels); }}));
  tray.mark_ready();
}

}  // namespace quavora::app::shell
