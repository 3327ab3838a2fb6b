// Opening a web address in the user's default browser.
#pragma once
#include <string>

namespace platform {

// Hands the address to the desktop's opener (xdg-open), started directly
// with the address as its one argument: no shell reads it. Returns whether
// the opener could be started; what the browser then does is not awaited.
bool OpenInBrowser(const std::string& url);

}  // namespace platform
