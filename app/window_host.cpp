// Window host without a desktop: the controller's text goes to standard
// output and the program serves until it is told to stop.
#include "window_host.h"

#include <chrono>
#include <iostream>

#include "shutdown.h"

namespace app {

bool TryWebViewWindow(const std::string&, const std::string&, int, int) { return false; }

void RunControllerWindow(const std::string& title, const std::string& url) {
  std::cout << title << " \xE2\x80\x94 Engine Running" << std::endl;
  std::cout << "The local engine is running at " << url << std::endl;
  while (!platform::WaitForShutdown(std::chrono::milliseconds(1000))) {
  }
}

std::string FindAppIcon() { return ""; }

void ShowStartupError(const std::string& message) { std::cerr << "Error: " << message << std::endl; }

}  // namespace app
