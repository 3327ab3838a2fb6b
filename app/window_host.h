// The desktop window host: the companion web-view window, or the controller
// window that opens the default browser.
#pragma once
#include <string>

namespace app {

// Shows the interface in the companion web-view library's window (the file
// "orvane_webview.so" in the executable folder); returns after the user has
// closed it. False when the library is missing, cannot be loaded, lacks its
// export or did not show a window.
bool TryWebViewWindow(const std::string& title, const std::string& url, int width, int height);
// The same with the library and the icon taken from `folder` (ending in "/").
bool TryWebViewWindowIn(const std::string& folder, const std::string& title, const std::string& url, int width,
                        int height);

// Opens the browser on `url` and shows the small controller window; returns
// when the user quits it or shutdown is requested. Without a display the
// window's text goes to standard output and the program serves until
// shutdown is requested.
void RunControllerWindow(const std::string& title, const std::string& url);

// The controller window's title and its static text.
std::string ControllerWindowTitle(const std::string& title);
std::string ControllerWindowText(const std::string& title, const std::string& url);

// The icon file for the windows under the executable folder `folder` (ending
// in "/"): "ui/app-icon.ico", else the first "*.ico" in the folder, else the
// first in "ui/"; "" when there is none.
std::string FindAppIcon(const std::string& folder);

// Whether a desktop display is there to show windows on (DISPLAY or
// WAYLAND_DISPLAY set and not empty).
bool DisplayAvailable();
// Whether this build can draw the controller window (GTK 3 was built in).
bool WindowToolkitBuiltIn();

// Tells the user that start-up failed: the message on standard error, and a
// dialog titled "Error" when a display exists and standard error is not a
// terminal (started from a desktop launcher).
void ShowStartupError(const std::string& message);

}  // namespace app
