#pragma once
// Whether the desktop displays the tray: a status-notifier host registered with the watcher on the
// session bus (followed while the application runs), or, where no watcher runs, an XEmbed system
// tray on the screen with this process's icon embedded in it (a tray that has not taken the icon
// shows nothing to come back through). Main thread only.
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
  // Called when the tray was shown when last asked and is not any more (looked at every second).
  void on_gone(std::function<void()> gone) { gone_ = std::move(gone); }
  // Called when an XEmbed tray has been on the screen for three looks without this process's icon
  // in it: its request to dock is to be sent again.
  void on_unembedded(std::function<void()> unembedded) { unembedded_ = std::move(unembedded); }

 private:
  static gboolean on_tick(gpointer self);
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
  int unembedded_looks_ = 0;
  mutable bool was_shown_ = false;  // at the last look
  guint tick_ = 0;
};

}  // namespace quavora::app::shell
