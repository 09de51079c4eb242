// The webview windows' background and the toolkit's highlights in the pages' colours.
#include "shell/shell_impl.hpp"

namespace quavora::app::shell {

GdkRGBA window_background(const WindowDefinition& definition) {
  const std::uint32_t rgba = definition.background_rgba;
  return GdkRGBA{((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0,
                 (rgba & 0xFF) / 255.0};
}

void paint_windows_in_page_colour(const WindowDefinition& definition) {
  const GdkRGBA background = window_background(definition);
  gchar* colour = gdk_rgba_to_string(&background);
  const std::uint32_t rgba = definition.accent_rgba;
  const GdkRGBA accent{((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0,
                       (rgba & 0xFF) / 255.0};
  gchar* accent_colour = gdk_rgba_to_string(&accent);
  gchar* css = g_strdup_printf(
      "window.%s, window.%s > box { background-color: %s; }\n"
      "menu menuitem:hover, menu menuitem:hover label, *:selected, *:selected:focus "
      "{ background-color: %s; color: %s; }",
      kWindowStyleClass, kWindowStyleClass, colour, accent_colour, colour);
  g_free(accent_colour);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  g_free(css);
  g_free(colour);
}

}  // namespace quavora::app::shell
