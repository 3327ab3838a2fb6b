/*
 * Builds a shell script that swaps the executable, stores it as a private file and hands it to
 * /bin/sh. The paths enter the text only as quoted words assigned to variables.
 */
#include <unistd.h>

#include <climits>

#include "paths.h"
#include "process.h"
#include "secure_files.h"
#include "update_script.h"

namespace platform {

namespace {

// One shell word in single quotes; an apostrophe inside becomes '\''.
std::string ShellWord(const std::string& text) {
  // For "it's" the result is 'it'\''s': close the quote, add an escaped apostrophe, open again.
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace

std::string RunningExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  // readlink adds no terminating zero, so the length comes from its result.
  return std::string(buf, static_cast<size_t>(n));
}

std::string UpdateScriptText(const std::string& executable, const std::string& download) {
  // The final & puts cd and the start together into a background subshell, so the script's own
  // folder is unchanged when it removes "$0".
  return "#!/bin/sh\n"
         "# Swaps in a verified update once the program has exited.\n"
         "exe=" +
         ShellWord(executable) +
         "\n"
         "new=" +
         ShellWord(download) +
         "\n"
         "sleep 2\n"
         "if mv -f -- \"$exe\" \"$exe.bak\" 2>/dev/null; then\n"
         "  if mv -f -- \"$new\" \"$exe\" 2>/dev/null; then\n"
         "    chmod 755 -- \"$exe\"\n"
         "  else\n"
         "    mv -f -- \"$exe.bak\" \"$exe\"\n"
         "  fi\n"
         "fi\n"
         "cd -- \"$(dirname -- \"$exe\")\" && \"$exe\" </dev/null >/dev/null 2>&1 &\n"
         "rm -f -- \"$0\"\n";
}

bool WriteUpdateScript(const std::string& scriptPath, const std::string& executable, const std::string& download) {
  return WritePrivateFile(scriptPath, UpdateScriptText(executable, download));
}

bool StartUpdateScript(const std::string& scriptPath) {
  if (!FileExists(scriptPath)) return false;
  // Run as an argument of sh, the script needs no execute permission, which its 0600 mode lacks.
  return StartDetachedProcess("/bin/sh", {scriptPath});
}

}  // namespace platform
