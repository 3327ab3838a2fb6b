// Desktop notifications.
#pragma once
#include <string>

namespace platform {

// Shows a notification with title and body under the application's name
// through the desktop's notification service (notify-send), waiting at most
// `timeoutMs` for it. True when it was handed over (notify-send exited 0).
bool ShowDesktopNotification(const std::string& appName, const std::string& title, const std::string& body,
                             int timeoutMs);

}  // namespace platform
