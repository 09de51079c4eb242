#include "shell/outside_destroy.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

namespace quavora::app::shell {
namespace {

// GDK reports GDK_DESTROY only for a window it did not destroy itself.
void handle_event(GdkEvent* event, gpointer) {
  GdkDisplay* display =
      event->type == GDK_DESTROY && event->any.window != nullptr ? gdk_window_get_display(event->any.window) : nullptr;
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    gtk_main_do_event(event);
    return;
  }
  gdk_x11_display_error_trap_push(display);
  if (GtkWidget* widget = gtk_get_event_widget(event); widget != nullptr && GTK_IS_PLUG(widget)) {
    gtk_widget_hide(widget);
    gtk_widget_unrealize(widget);
  } else {
    gtk_main_do_event(event);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

void ignore_errors_of_outside_destroys() { gdk_event_handler_set(handle_event, nullptr, nullptr); }

void ignoring_outside_destroys(const std::function<void()>& requests) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    requests();
    return;
  }
  // Not synced: the trap keeps its requests' serials, whose errors arrive later.
  gdk_x11_display_error_trap_push(display);
  requests();
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace quavora::app::shell
