// The GTK 3 half of the window host. Every function here has a stand-in that
// reports "not available" when the program is built without GTK.
#pragma once
#include <functional>
#include <string>

namespace app::gtk {

// Whether GTK was built into this program.
bool BuiltIn();

// Shows the controller window and runs its loop until the window is closed
// or shutdown is requested. `onOpen` runs for each press of "Open
// Application Window". False (nothing shown) when GTK cannot open the display.
bool RunControllerWindow(const std::string& windowTitle, const std::string& text, const std::string& iconPath,
                         const std::function<void()>& onOpen);

// A modal message box titled "Error"; false when none could be shown.
bool ShowErrorDialog(const std::string& message);

// While it lives, a shutdown request closes every open GTK window on the main
// loop, as if the user had closed them, so whichever loop runs them ends.
class TCloseWindowsOnShutdown {
 public:
  TCloseWindowsOnShutdown();
  ~TCloseWindowsOnShutdown();
  TCloseWindowsOnShutdown(const TCloseWindowsOnShutdown&) = delete;
  TCloseWindowsOnShutdown& operator=(const TCloseWindowsOnShutdown&) = delete;
};

}  // namespace app::gtk
