#include "window_gtk.h"

#include "shutdown.h"

#ifdef TENDARO_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace app::gtk {

#ifdef TENDARO_HAVE_GTK

namespace {

// The controller window's layout, in pixels. Its whole window is 480 x 190
// with a standard frame and caption around a 464 x 151 content area; here the
// window manager draws the frame, so GTK is given the content area.
constexpr int kWindowX = 180;
constexpr int kWindowY = 180;
constexpr int kContentWidth = 464;
constexpr int kContentHeight = 151;
constexpr const char* kWindowClass = "OrvaneEngineControllerWin";

bool g_initialised = false;

bool EnsureInitialised() {
  if (!g_initialised) g_initialised = gtk_init_check(nullptr, nullptr);
  return g_initialised;
}

gboolean CloseAllWindows(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL)
      gtk_window_close(window);
  }
  g_list_free(windows);
  return G_SOURCE_REMOVE;
}

struct ControllerState {
  const std::function<void()>* onOpen;
};

void OnOpenClicked(GtkButton*, gpointer data) {
  auto* state = static_cast<ControllerState*>(data);
  if (*state->onOpen) (*state->onOpen)();
}

void OnQuitClicked(GtkButton*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void OnDestroyed(GtkWidget*, gpointer) { gtk_main_quit(); }

// A button of the given size, `gap` pixels after what precedes it in the row.
GtkWidget* PlacedButton(GtkBox* row, const char* label, int gap, int width, int height) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_widget_set_size_request(button, width, height);
  gtk_widget_set_margin_start(button, gap);
  gtk_box_pack_start(row, button, FALSE, FALSE, 0);
  return button;
}

}  // namespace

bool BuiltIn() { return true; }

bool RunControllerWindow(const std::string& windowTitle, const std::string& text, const std::string& iconPath,
                         const std::function<void()>& onOpen) {
  if (!EnsureInitialised()) return false;
  gdk_set_program_class(kWindowClass);
  ControllerState state{&onOpen};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), windowTitle.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), kWindowX, kWindowY);
  if (!iconPath.empty()) {
    // Sets the large and the small icon alike; a file that cannot be read
    // leaves the window without an icon of its own.
    GError* error = nullptr;
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window), iconPath.c_str(), &error)) g_clear_error(&error);
  }

  // The layout of the table, with the text 430 wide at 18, 16 and the
  // buttons at 18, 98 and 244, 98. A text that needs more than its 68 pixels
  // of height (larger desktop fonts) pushes the buttons down, never under them.
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(content, kContentWidth, kContentHeight);
  gtk_container_add(GTK_CONTAINER(window), content);

  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  gtk_widget_set_size_request(label, 430, 68);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_set_margin_start(label, 18);
  gtk_widget_set_margin_top(label, 16);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_margin_top(buttons, 98 - 16 - 68);
  gtk_widget_set_margin_bottom(buttons, kContentHeight - 98 - 36);
  gtk_box_pack_start(GTK_BOX(content), buttons, FALSE, FALSE, 0);
  GtkWidget* open = PlacedButton(GTK_BOX(buttons), "Open Application Window", 18, 210, 36);
  GtkWidget* quit = PlacedButton(GTK_BOX(buttons), "Save & Quit", 244 - 18 - 210, 200, 36);
  gtk_widget_set_can_default(open, TRUE);
  g_signal_connect(open, "clicked", G_CALLBACK(OnOpenClicked), &state);
  g_signal_connect(quit, "clicked", G_CALLBACK(OnQuitClicked), window);
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroyed), nullptr);

  TCloseWindowsOnShutdown closer;
  gtk_widget_show_all(window);
  gtk_widget_grab_default(open);
  gtk_widget_grab_focus(open);
  gtk_main();
  return true;
}

bool ShowErrorDialog(const std::string& message) {
  if (!EnsureInitialised()) return false;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  TCloseWindowsOnShutdown closer;
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

TCloseWindowsOnShutdown::TCloseWindowsOnShutdown() {
  // Runs on the signal watcher's thread: only hand the work to the main loop.
  platform::OnShutdownRequested([] { g_idle_add(CloseAllWindows, nullptr); });
}

TCloseWindowsOnShutdown::~TCloseWindowsOnShutdown() { platform::OnShutdownRequested(nullptr); }

#else  // built without GTK

bool BuiltIn() { return false; }

bool RunControllerWindow(const std::string&, const std::string&, const std::string&, const std::function<void()>&) {
  return false;
}

bool ShowErrorDialog(const std::string&) { return false; }

TCloseWindowsOnShutdown::TCloseWindowsOnShutdown() {}
TCloseWindowsOnShutdown::~TCloseWindowsOnShutdown() {}

#endif

}  // namespace app::gtk
