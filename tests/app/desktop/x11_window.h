// Talking to a window on an X display the way a window manager would.
#pragma once
#include <string>

namespace desktop_test {

// Asks the window to close as its caption's close button does
// (WM_DELETE_WINDOW). False when the display cannot be reached or this test
// program was built without Xlib.
bool RequestClose(const std::string& display, unsigned long window);

// The size of the first icon the window carries (_NET_WM_ICON); 0 when it
// carries none.
int IconWidth(const std::string& display, unsigned long window);

// Whether Xlib was built into this test program.
bool XlibBuiltIn();

}  // namespace desktop_test
