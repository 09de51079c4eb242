// The main window's state kept across runs: restored as the window is made, saved once moves
// and resizes settle, and flushed at the end.
#include <algorithm>

#include "quavora/common/log.hpp"
#include "shell/shell_impl.hpp"

namespace quavora::app::shell {
namespace {

gboolean on_save_timer(gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  window.save_source = 0;
  window.impl->save_window_state_now(window);
  return G_SOURCE_REMOVE;
}

void schedule_state_save(WebviewWindow& window) {
  if (window.save_source != 0) g_source_remove(window.save_source);
  window.save_source = g_timeout_add(static_cast<guint>(window.impl->limits.window_state_settle.count()),
                                     on_save_timer, &window);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  if (!window.geometry.maximized && !window.geometry.fullscreen) {
    gtk_window_get_position(GTK_WINDOW(widget), &window.geometry.x, &window.geometry.y);
    gtk_window_get_size(GTK_WINDOW(widget), &window.geometry.width, &window.geometry.height);
  }
  schedule_state_save(window);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& window = *static_cast<WebviewWindow*>(data);
  window.geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window.geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  schedule_state_save(window);
  return FALSE;
}

bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  const GdkRectangle area{x, y, width, height};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle monitor;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &monitor);
    if (gdk_rectangle_intersect(&area, &monitor, nullptr)) return true;
  }
  return false;
}

void restore_window_state(WebviewWindow& window, const WebviewSpec& spec, const WindowDefinition& definition) {
  const auto& config = window.impl->parts.paths.config_dir;
  if (!config) return;
  const auto states = read_window_states(*config / kWindowStateFile);
  const auto found = states.find(spec.label);
  if (found == states.end()) return;
  const WindowGeometry& geometry = found->second;
  gtk_window_set_default_size(GTK_WINDOW(window.window), std::max(geometry.width, definition.min_width),
                              std::max(geometry.height, definition.min_height));
  if (on_some_monitor(geometry.x, geometry.y, geometry.width, geometry.height)) {
    gtk_window_move(GTK_WINDOW(window.window), geometry.x, geometry.y);
  }
  if (geometry.maximized) gtk_window_maximize(GTK_WINDOW(window.window));
  if (geometry.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window.window));
  window.geometry = geometry;
  window.saved = geometry;
}

}  // namespace

void keep_window_state(WebviewWindow& window, const WebviewSpec& spec, const WindowDefinition& definition) {
  restore_window_state(window, spec, definition);
  g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure), &window);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_window_state), &window);
}

void Shell::Impl::save_window_state_now(WebviewWindow& window) {
  if (!window.keeps_state || window.saved == window.geometry) return;
  if (auto saved = save_window_state(*parts.paths.config_dir / kWindowStateFile, window.label, window.geometry);
      !saved) {
    log::line("Could not save the window state: " + saved.error());
    return;
  }
  window.saved = window.geometry;
}

void Shell::Impl::flush_window_states() {
  for (auto& [label, window] : windows) {
    if (window->save_source == 0) continue;
    g_source_remove(window->save_source);
    window->save_source = 0;
    save_window_state_now(*window);
  }
}

}  // namespace quavora::app::shell
