// A WebKitGTK 4.1 view whose page follows device changes (each `devicechange` reads the device
// list, as the application's pages do), opens the default input once and stops it at once, as a
// page does to reveal device labels, keeping nothing of it; then it idles. run.sh changes the
// audio server's default source meanwhile and lists what the web process records.
//   quavora-webkit-capture-repro [seconds]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace {

gboolean allow(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_allow(request);
  return TRUE;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Logs "STOPPED" once the capture is stopped.
constexpr const char* kPage =
    "<script>(async () => {"
    "const media = navigator.mediaDevices;"
    "media.addEventListener('devicechange', () => media.enumerateDevices());"
    "const stream = await media.getUserMedia({audio: true});"
    "stream.getTracks().forEach((track) => track.stop());"
    "console.log('STOPPED');"
    "})().catch((error) => console.log('ERROR ' + error));</script>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_set(webkit_web_view_get_settings(view), "enable-media-stream", TRUE, "enable-write-console-messages-to-stdout",
               TRUE, nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(allow), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, kPage, "http://localhost/");
  g_timeout_add_seconds(argc > 1 ? std::atoi(argv[1]) : 10, quit, nullptr);
  gtk_main();
  return 0;
}
