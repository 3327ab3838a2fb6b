#include "notify.h"
#include "process.h"

namespace platform {

bool ShowDesktopNotification(const std::string& appName, const std::string& title, const std::string& body,
                             int timeoutMs) {
  // "--" ends the options: a title or body that begins with "-" is shown, not
  // read as an option.
  std::string output;
  return RunProcess("notify-send", {"-a", appName, "--", title, body}, timeoutMs, output);
}

}  // namespace platform
