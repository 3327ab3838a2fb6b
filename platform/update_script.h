// Swapping the program's executable for a downloaded update once the program
// has ended: a small POSIX sh script, written beside the download and started
// detached, waits for the program to exit, keeps the old executable as
// ".bak", moves the new one into place, makes it executable, starts it in its
// folder and deletes itself. When the move fails the old executable is put
// back and started again.
#pragma once
#include <string>

namespace platform {

// The file name of the staged script in the updates folder.
constexpr const char* kUpdateScriptName = "apply_update.sh";

// The full path of the running executable (empty when it cannot be read).
std::string RunningExecutablePath();

// The script's text for these two paths. Each path is written as one quoted
// shell word, so no character of a path is ever read as shell syntax.
std::string UpdateScriptText(const std::string& executable, const std::string& download);

// Writes the script (owner-only, replacing an older one); false on failure.
bool WriteUpdateScript(const std::string& scriptPath, const std::string& executable, const std::string& download);

// Starts "/bin/sh <script>" detached and does not wait for it; true when it
// started.
bool StartUpdateScript(const std::string& scriptPath);

}  // namespace platform
