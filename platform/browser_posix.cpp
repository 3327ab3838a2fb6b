#include "browser.h"
#include "process.h"

namespace platform {

bool OpenInBrowser(const std::string& url) {
  if (url.empty()) return false;
  // The browser may be started by the opener itself: it reads nothing from
  // us and keeps none of our descriptors (database, listening sockets).
  return StartDetachedProcess("xdg-open", {url});
}

}  // namespace platform
