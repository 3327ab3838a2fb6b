// The desktop window host: the companion web-view window, or the controller
// window that opens the default browser.
#pragma once
#include <string>

namespace app {

// Shows the interface in the companion web-view library's window; false when
// the library is missing or could not show a window.
bool TryWebViewWindow(const std::string& title, const std::string& url, int width, int height);
// The small control window; returns when the user quits or shutdown is requested.
void RunControllerWindow(const std::string& title, const std::string& url);
// The icon file for the windows, or "" when none is found.
std::string FindAppIcon();
// Tells the user that start-up failed (standard error, and a dialog when a
// display exists).
void ShowStartupError(const std::string& message);

}  // namespace app
