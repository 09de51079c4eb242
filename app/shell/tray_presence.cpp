#include "shell/tray_presence.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <string>

namespace quavora::app::shell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// An XEmbed system tray owns the screen's _NET_SYSTEM_TRAY_S<n> selection.
bool xembed_tray_on_screen() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

// The indicator's XEmbed icon is a plug among this process's top-level windows.
bool own_icon_embedded() {
  GList* windows = gtk_window_list_toplevels();
  bool embedded = false;
  for (GList* window = windows; window != nullptr && !embedded; window = window->next) {
    embedded = GTK_IS_PLUG(window->data) && gtk_plug_get_embedded(GTK_PLUG(window->data));
  }
  g_list_free(windows);
  return embedded;
}

constexpr int kUnembeddedLooks = 3;

}  // namespace

TrayPresence::TrayPresence() {
  name_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                 on_watcher_vanished, this, nullptr);
  // A tray on the screen says nothing when it goes: its selection is looked at again.
  tick_ = g_timeout_add_seconds(1, on_tick, this);
}

TrayPresence::~TrayPresence() {
  g_source_remove(tick_);
  g_bus_unwatch_name(name_watch_);
  forget_watcher();
}

gboolean TrayPresence::on_tick(gpointer data) {
  auto& self = *static_cast<TrayPresence*>(data);
  const bool was_shown = self.was_shown_;
  const bool shown = self.shown();
  if (!shown && was_shown && self.gone_) self.gone_();
  // A dock request the tray missed (sent before it could take it) is not sent again by itself.
  const bool unembedded = !shown && self.connection_ == nullptr && xembed_tray_on_screen() && !own_icon_embedded();
  self.unembedded_looks_ = unembedded ? self.unembedded_looks_ + 1 : 0;
  if (self.unembedded_looks_ == kUnembeddedLooks) {
    self.unembedded_looks_ = 0;
    if (self.unembedded_) self.unembedded_();
  }
  return G_SOURCE_CONTINUE;
}

bool TrayPresence::shown() const {
  was_shown_ = connection_ != nullptr ? host_registered_ : xembed_tray_on_screen() && own_icon_embedded();
  return was_shown_;
}

void TrayPresence::forget_watcher() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    cancellable_ = nullptr;
  }
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  subscription_ = 0;
  g_clear_object(&connection_);
  g_clear_pointer(&watcher_owner_, g_free);
  host_registered_ = false;
}

void TrayPresence::on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
  auto& self = *static_cast<TrayPresence*>(data);
  self.forget_watcher();
  self.connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  self.watcher_owner_ = g_strdup(owner);
  self.cancellable_ = g_cancellable_new();
  // Hosts come and go while the watcher runs: any of its signals (host registered or
  // unregistered, a property changed) sends us to ask again.
  self.subscription_ = g_dbus_connection_signal_subscribe(connection, owner, nullptr, nullptr, kWatcherPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, data, nullptr);
  self.read_host_property();
}

void TrayPresence::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<TrayPresence*>(data)->forget_watcher();
}

void TrayPresence::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant*, gpointer data) {
  static_cast<TrayPresence*>(data)->read_host_property();
}

void TrayPresence::read_host_property() {
  g_dbus_connection_call(connection_, watcher_owner_, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_host_property, this);
}

void TrayPresence::on_host_property(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // A cancelled read belongs to a watcher that is gone, and so may `data` be.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) static_cast<TrayPresence*>(data)->host_registered_ = false;
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  static_cast<TrayPresence*>(data)->host_registered_ =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

}  // namespace quavora::app::shell
