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
std::string tray_selection_name(Display* x) { return "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x)); }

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

// Adds `mask` to the events this client hears of `window`, keeping the ones already asked for (the
// toolkit's own). The window may be gone by now: the error is ignored.
void listen_to(GdkDisplay* display, ::Window window, long mask) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, window, &attributes) != 0) XSelectInput(x, window, attributes.your_event_mask | mask);
  gdk_x11_display_error_trap_pop_ignored(display);
}

GdkDisplay* x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

constexpr guint kUnembeddedSeconds = 3;

}  // namespace

TrayPresence::TrayPresence() {
  name_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                 on_watcher_vanished, this, nullptr);
  follow_x_events();
  look_soon();
}

TrayPresence::~TrayPresence() {
  if (x_events_followed_) gdk_window_remove_filter(nullptr, on_x_event, this);
  if (look_source_ != 0) g_source_remove(look_source_);
  if (unembedded_source_ != 0) g_source_remove(unembedded_source_);
  g_bus_unwatch_name(name_watch_);
  forget_watcher();
}

void TrayPresence::follow_x_events() {
  GdkDisplay* display = x11_display();
  if (display == nullptr) return;
  // A tray that takes the selection says so to the root window's structure listeners.
  listen_to(display, DefaultRootWindow(GDK_DISPLAY_XDISPLAY(display)), StructureNotifyMask);
  gdk_window_add_filter(nullptr, on_x_event, this);
  x_events_followed_ = true;
}

GdkFilterReturn TrayPresence::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto& self = *static_cast<TrayPresence*>(data);
  const auto& event = *static_cast<const XEvent*>(xevent);
  switch (event.type) {
    // The tray's window going, and ours (the icon) embedded, taken out, mapped or destroyed.
    case DestroyNotify:
    case ReparentNotify:
    case MapNotify:
    case UnmapNotify:
      self.look_soon();
      break;
    case ClientMessage: {
      GdkDisplay* display = gdk_x11_lookup_xdisplay(event.xclient.display);
      if (display != nullptr &&
          event.xclient.message_type == gdk_x11_get_xatom_by_name_for_display(display, "MANAGER") &&
          static_cast<Atom>(event.xclient.data.l[1]) ==
              gdk_x11_get_xatom_by_name_for_display(display, tray_selection_name(event.xclient.display).c_str())) {
        self.look_soon();
      }
      break;
    }
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

void TrayPresence::look_soon() {
  // After the events at hand, once the toolkit has taken them in (the plug's embedding).
  if (look_source_ == 0) look_source_ = g_idle_add(on_look, this);
}

gboolean TrayPresence::on_look(gpointer data) {
  auto& self = *static_cast<TrayPresence*>(data);
  self.look_source_ = 0;
  self.look();
  return G_SOURCE_REMOVE;
}

void TrayPresence::set_icon_offered(bool offered) {
  if (offered == icon_offered_) return;
  icon_offered_ = offered;
  look_soon();
}

TrayPresence::XEmbedState TrayPresence::xembed_state() const {
  GdkDisplay* display = x11_display();
  if (display == nullptr) return {};
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Atom selection = gdk_x11_get_xatom_by_name_for_display(display, tray_selection_name(x).c_str());
  XEmbedState state{.tray = XGetSelectionOwner(x, selection)};
  state.embedded = state.tray != None && own_icon_embedded();
  return state;
}

void TrayPresence::look() {
  const bool was_shown = was_shown_;
  const XEmbedState xembed = xembed_state();
  if (xembed.tray != tray_owner_) {
    tray_owner_ = xembed.tray;
    // A tray says nothing when it goes but for its window's destruction.
    if (tray_owner_ != None) listen_to(x11_display(), tray_owner_, StructureNotifyMask);
  }
  was_shown_ = connection_ != nullptr ? host_registered_ : xembed.tray != None && xembed.embedded;
  if (!was_shown_ && was_shown && gone_) gone_();
  // A dock request the tray missed (sent before it could take it) is not sent again by itself.
  const bool waiting = icon_offered_ && connection_ == nullptr && xembed.tray != None && !xembed.embedded;
  if (waiting && unembedded_source_ == 0) {
    unembedded_source_ = g_timeout_add_seconds(kUnembeddedSeconds, on_unembedded_wait, this);
  } else if (!waiting && unembedded_source_ != 0) {
    g_source_remove(unembedded_source_);
    unembedded_source_ = 0;
  }
}

gboolean TrayPresence::on_unembedded_wait(gpointer data) {
  auto& self = *static_cast<TrayPresence*>(data);
  const XEmbedState xembed = self.xembed_state();
  if (!self.icon_offered_ || self.connection_ != nullptr || xembed.tray == None || xembed.embedded) {
    self.unembedded_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  if (self.unembedded_) self.unembedded_();
  return G_SOURCE_CONTINUE;
}

bool TrayPresence::shown() const {
  if (connection_ != nullptr) {
    was_shown_ = host_registered_;
  } else {
    const XEmbedState xembed = xembed_state();
    was_shown_ = xembed.tray != None && xembed.embedded;
  }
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
  auto& self = *static_cast<TrayPresence*>(data);
  self.forget_watcher();
  self.look_soon();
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
    if (!cancelled) {
      auto& self = *static_cast<TrayPresence*>(data);
      self.host_registered_ = false;
      self.look_soon();
    }
    return;
  }
  auto& self = *static_cast<TrayPresence*>(data);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  self.host_registered_ = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  self.look_soon();
}

}  // namespace quavora::app::shell
