// The companion web-view library: the interface in a window of its own,
// drawn by WebKitGTK. Loaded at run time by the window host, which falls
// back to the browser when this file is absent or answers anything but 1.
#include "orvane_webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace {

bool DisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

std::string Text(const char* s) { return s ? s : ""; }

void OnDestroyed(GtkWidget*, gpointer) { gtk_main_quit(); }

void ShowPopup(WebKitWebView* view, gpointer window) {
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void ClosePopup(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// A page that opens a window of its own (a receipt to print, a report) gets
// one: a plain window around a web view tied to the opener's.
GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction*, gpointer parent) {
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(parent));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(popup), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(popup), 900, 700);
  GtkWidget* view = webkit_web_view_new_with_related_view(opener);
  gtk_container_add(GTK_CONTAINER(popup), view);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(ShowPopup), popup);
  g_signal_connect(view, "close", G_CALLBACK(ClosePopup), popup);
  return view;
}

}  // namespace

extern "C" ORVANE_WEBVIEW_API int32_t orvane_run_webview2(const char* title, const char* url, int32_t width,
                                                          int32_t height, const char* app_folder,
                                                          const char* icon_path) {
  (void)app_folder;
  if (!DisplayAvailable()) return 0;
  if (!gtk_init_check(nullptr, nullptr)) return 0;
  if (width <= 0) width = 1340;
  if (height <= 0) height = 840;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), Text(title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  std::string icon = Text(icon_path);
  if (!icon.empty()) {
    GError* error = nullptr;
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window), icon.c_str(), &error)) g_clear_error(&error);
  }

  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), window);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroyed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), Text(url).c_str());

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 1;
}
