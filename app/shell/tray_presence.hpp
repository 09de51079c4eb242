#pragma once
// Whether the desktop displays the tray: a status-notifier host registered with the watcher on the
// session bus (followed while the application runs), or, where no watcher runs, an XEmbed system
// tray on the screen with this process's icon embedded in it (a tray that has not taken the icon
// shows nothing to come back through). Nothing is looked at on a clock: the watcher's signals, and
// the X events of a tray coming or going and of this process's windows being embedded, mapped or
// destroyed, send it to look again. Main thread only.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <functional>

namespace quavora::app::shell {

class TrayPresence {
 public:
  TrayPresence();
  ~TrayPresence();
  TrayPresence(const TrayPresence&) = delete;
  TrayPresence& operator=(const TrayPresence&) = delete;

  bool shown() const;
  // Called when the tray was shown when last asked and is not any more.
  void on_gone(std::function<void()> gone) { gone_ = std::move(gone); }
  // Called when an XEmbed tray has been on the screen for three seconds without this process's
  // icon in it, and every three seconds after while it stays so: its request to dock is to be sent
  // again. Only while an icon is offered (the default).
  void on_unembedded(std::function<void()> unembedded) { unembedded_ = std::move(unembedded); }
  // Whether the owner offers an icon to the tray at all; an icon it hides is not waited for.
  void set_icon_offered(bool offered);

 private:
  // Whether an XEmbed tray owns the screen's selection, and whether it holds our icon.
  struct XEmbedState {
    unsigned long tray = 0;  // the X window owning the selection, 0 for none
    bool embedded = false;
  };
  XEmbedState xembed_state() const;
  void look();
  void look_soon();
  static gboolean on_look(gpointer self);
  static gboolean on_unembedded_wait(gpointer self);
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  void follow_x_events();
  static void on_watcher_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_watcher_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* signal, GVariant* parameters, gpointer self);
  static void on_host_property(GObject* source, GAsyncResult* result, gpointer self);
  void read_host_property();
  void forget_watcher();

  guint name_watch_ = 0;
  GDBusConnection* connection_ = nullptr;  // while a watcher runs
  gchar* watcher_owner_ = nullptr;
  guint subscription_ = 0;
  GCancellable* cancellable_ = nullptr;  // the property reads in flight
  bool host_registered_ = false;
  std::function<void()> gone_;
  std::function<void()> unembedded_;
  bool icon_offered_ = true;
  mutable bool was_shown_ = false;  // at the last look
  unsigned long tray_owner_ = 0;  // the tray's X window whose destruction is followed
  bool x_events_followed_ = false;
  guint look_source_ = 0;        // a look to come once the events at hand are handled
  guint unembedded_source_ = 0;  // while a tray on the screen has not taken the icon
};

}  // namespace quavora::app::shell
