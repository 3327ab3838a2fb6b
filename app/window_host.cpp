// The window host: the companion web-view library when it is there, else the
// default browser and the controller window (GTK), else, without a display,
// the controller's text on standard output.
#include "window_host.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "browser.h"
#include "dynlib.h"
#include "paths.h"
#include "shutdown.h"
#include "text.h"
#include "webview/orvane_webview.h"
#include "window_gtk.h"

namespace app {

namespace {

// The interface URL as the controller window keeps it for its button.
std::string g_controllerUrl;

bool EndsWithIco(const std::string& name) {
  return name.size() >= 4 && platform::LowerCase(name.substr(name.size() - 4)) == ".ico";
}

// The first entry of `folder` matching "*.ico" in the order a listing gives
// (names compared without regard to case, as the shop's own systems list
// them), or "". Any kind of entry counts, as the pattern itself does.
std::string FirstIconIn(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return "";
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && EndsWithIco(name)) names.push_back(name);
  }
  closedir(dir);
  if (names.empty()) return "";
  return *std::min_element(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string ua = platform::UpperCase(a), ub = platform::UpperCase(b);
    return ua != ub ? ua < ub : a < b;
  });
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::string FindAppIcon(const std::string& folder) {
  std::string base = platform::WithTrailingSeparator(folder);
  if (platform::FileExists(base + "ui/app-icon.ico")) return base + "ui/app-icon.ico";
  std::string name = FirstIconIn(base);
  if (!name.empty()) return base + name;
  name = FirstIconIn(base + "ui/");
  if (!name.empty()) return base + "ui/" + name;
  return "";
}

bool TryWebViewWindowIn(const std::string& folder, const std::string& title, const std::string& url, int width,
                        int height) {
  std::string base = platform::WithTrailingSeparator(folder);
  std::string file = base + ORVANE_WEBVIEW_FILE;
  if (!platform::FileExists(file)) return false;
  std::string icon = FindAppIcon(base);
  platform::TDynamicLibrary library(file);
  if (!library.Loaded()) return false;
  auto run = reinterpret_cast<orvane_run_webview2_fn>(library.Symbol(ORVANE_WEBVIEW_EXPORT));
  if (!run) return false;
  int32_t result;
  {
    gtk::TCloseWindowsOnShutdown closer;
    result = run(title.c_str(), url.c_str(), static_cast<int32_t>(width), static_cast<int32_t>(height), base.c_str(),
                 icon.c_str());
  }
  library.Unload();
  return result == 1;
}

bool TryWebViewWindow(const std::string& title, const std::string& url, int width, int height) {
  return TryWebViewWindowIn(platform::ExecutableFolder(), title, url, width, height);
}

std::string ControllerWindowTitle(const std::string& title) { return title + " \xE2\x80\x94 Engine Running"; }

std::string ControllerWindowText(const std::string& title, const std::string& url) {
  return title + " local database engine is active at " + url + "\n" +
         "Keep this window open while working, or install WebKitGTK (libwebkit2gtk-4.1) for native single-window "
         "mode.";
}

bool DisplayAvailable() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }

bool WindowToolkitBuiltIn() { return gtk::BuiltIn(); }

void RunControllerWindow(const std::string& title, const std::string& url) {
  g_controllerUrl = url;
  std::string windowTitle = ControllerWindowTitle(title);
  std::string text = ControllerWindowText(title, url);
  if (DisplayAvailable()) {
    // A failed open (no opener, no browser) is not reported: the window's
    // button can try again.
    platform::OpenInBrowser(g_controllerUrl);
    std::string icon = FindAppIcon(platform::ExecutableFolder());
    if (gtk::RunControllerWindow(windowTitle, text, icon, [] { platform::OpenInBrowser(g_controllerUrl); })) return;
  }
  // No window can be shown: say the same on standard output and serve until
  // told to stop (SIGINT, SIGTERM).
  std::cout << windowTitle << "\n" << text << std::endl;
  while (!platform::WaitForShutdown(std::chrono::milliseconds(1000))) {
  }
}

void ShowStartupError(const std::string& message) {
  std::cerr << "Error: " << message << std::endl;
  if (DisplayAvailable() && !isatty(STDERR_FILENO)) gtk::ShowErrorDialog(message);
}

}  // namespace app
