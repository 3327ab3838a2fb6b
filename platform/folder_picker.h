// The system's folder chooser, shown on the PC's own screen.
#pragma once
#include <string>

namespace platform {

// Shows a folder chooser titled `title`, starting in `initialFolder` when it
// names an existing folder. True with the chosen folder when the user
// confirmed one; false when the user cancelled, or when no chooser can be
// shown (no display, no chooser program). Waits up to two minutes.
bool PickFolder(const std::string& title, const std::string& initialFolder, std::string& chosen);

}  // namespace platform
