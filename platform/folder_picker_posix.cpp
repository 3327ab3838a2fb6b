/*
 * Asks the user for a folder by running zenity and taking its output as the choice, after checking
 * that a display is there.
 */
#include <cstdlib>

#include "platform/folder_picker.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {

bool PickFolder(const std::string& title, const std::string& initialFolder, std::string& chosen) {
  chosen.clear();
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
  std::vector<std::string> args = {"--file-selection", "--directory", "--title=" + title};
  if (!initialFolder.empty() && DirectoryExists(initialFolder)) {
    // The trailing separator opens the chooser inside the folder instead of selecting it in its
    // parent.
    args.push_back("--filename=" + WithTrailingSeparator(initialFolder));
  }
  std::string output;
  if (!RunProcess("zenity", args, 120000, output) || output.empty()) return false;
  chosen = output;
  return true;
}

}  // namespace platform
