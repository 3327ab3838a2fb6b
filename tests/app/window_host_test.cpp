// The window host's pieces that need no display: the icon search, the call
// of the companion web-view library (a recording stand-in) and the browser
// opener (a recording stand-in for xdg-open on PATH).
#include "window_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "browser.h"
#include "dynlib.h"
#include "paths.h"
#include "test_support.h"

using testing_support::TempFolder;

namespace {

// The escaped bytes are a dash in UTF-8, so comparing this title also shows that text outside
// ASCII arrives byte for byte.
const std::string kTitle = "Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing";

// A failed assertion leaves this helper but not the test that called it; the test is marked as
// failed and carries on.
void Touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(platform::WriteWholeFile(path, "icon")) << path;
}

// The read result is ignored on purpose: a missing file gives an empty text, which the tests below
// take to mean that the web-view library was never called.
std::string ReadOrEmpty(const std::string& path) {
  std::string content;
  platform::ReadWholeFile(path, content);
  return content;
}

// Each case gets a fresh folder, so icons from one cannot answer for another. The files are
// created in the order listed, which differs from the expected search order in several cases:
// b.ico is written before A.ico, yet A.ico is found.
TEST(FindAppIcon, SearchesUiAppIconThenTheFolderThenUi) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the folder; a trailing "/" makes a folder
    std::string expected;            // relative to the folder, "" for none
  } cases[] = {
      {"nothing at all", {}, ""},
      {"empty ui folder", {"ui/"}, ""},
      {"ui/app-icon.ico wins over everything", {"shop.ico", "ui/a.ico", "ui/app-icon.ico"}, "ui/app-icon.ico"},
      {"an icon beside the executable", {"tendaro", "shop.ico"}, "shop.ico"},
      {"the folder comes before ui", {"z.ico", "ui/a.ico"}, "z.ico"},
      {"first of several in listing order", {"b.ico", "A.ico", "c.ico"}, "A.ico"},
      {"upper-case extension", {"SHOP.ICO"}, "SHOP.ICO"},
      {"only ui has icons", {"ui/index.html", "ui/logo.ico", "ui/brand.ico"}, "ui/brand.ico"},
      {"other endings do not count", {"shop.icon", "shop.ico.bak", "ico", "ui/icon.svg", "ui/app-icon.png"}, ""},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    for (const std::string& f : c.files) {
      if (f.back() == '/')
        std::filesystem::create_directories(folder.Path() + f);
      else
        Touch(folder.Path() + f);
    }
    std::string expected = c.expected.empty() ? "" : folder.Path() + c.expected;
    EXPECT_EQ(app::FindAppIcon(folder.Path()), expected) << c.name;
    // A folder given without its trailing separator is searched the same.
    std::string bare = folder.Path().substr(0, folder.Path().size() - 1);
    EXPECT_EQ(app::FindAppIcon(bare), expected) << c.name << " (no trailing /)";
  }
}

// A folder holding a copy of the web-view stand-in as orvane_webview.so.
class WebViewTest : public ::testing::Test {
 protected:
  // copy_file throws when the target already exists, so a test that places a second library must
  // remove the first.
  void PlaceLibrary(const char* built) { std::filesystem::copy_file(built, folder_.Path() + "orvane_webview.so"); }
  void Answer(const std::string& result) {
    ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "webview_result.txt", result));
  }
  std::string Record() const { return ReadOrEmpty(folder_.Path() + "webview_call.txt"); }
  bool Try(const std::string& title = kTitle) {
    return app::TryWebViewWindowIn(folder_.Path(), title, "http://127.0.0.1:18955/", 1340, 840);
  }
  TempFolder folder_;
};

TEST_F(WebViewTest, PassesTheSixArgumentsAndUnloadsTheLibrary) {
  PlaceLibrary(FAKE_WEBVIEW_LIBRARY);
  EXPECT_TRUE(Try());
  EXPECT_EQ(Record(),
            "title=Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing\n"
            "url=http://127.0.0.1:18955/\n"
            "width=1340\n"
            "height=840\n"
            "folder=" +
                folder_.Path() +
                "\n"
                "icon=\n"
                "unloaded\n");
}

TEST_F(WebViewTest, PassesTheIconAndEmptyTextsAsEmptyStrings) {
  PlaceLibrary(FAKE_WEBVIEW_LIBRARY);
  Touch(folder_.Path() + "ui/app-icon.ico");
  std::string bare = folder_.Path().substr(0, folder_.Path().size() - 1);
  EXPECT_TRUE(app::TryWebViewWindowIn(bare, "", "", -5, 0));
  EXPECT_EQ(Record(), "title=\nurl=\nwidth=-5\nheight=0\nfolder=" + folder_.Path() + "\nicon=" + folder_.Path() +
                          "ui/app-icon.ico\nunloaded\n");
}

TEST_F(WebViewTest, OnlyTheResultOneCountsAsShown) {
  PlaceLibrary(FAKE_WEBVIEW_LIBRARY);
  // The answers 2 and -1 catch a test for any nonzero value. 257 is 256 + 1, so it would pass for
  // 1 if the result were cut down to its lowest byte.
  struct Case {
    const char* answer;
    bool shown;
  } cases[] = {{"1", true}, {"0", false}, {"2", false}, {"-1", false}, {"257", false}};
  for (const Case& c : cases) {
    Answer(c.answer);
    std::filesystem::remove(folder_.Path() + "webview_call.txt");
    EXPECT_EQ(Try(), c.shown) << "result " << c.answer;
    // Called once and unloaded afterwards, whatever it answered.
    std::string record = Record();
    EXPECT_EQ(record.find("title="), 0u) << "result " << c.answer;
    // Finding the same position 0 from the end as from the start means there is a single title
    // line, hence a single call.
    EXPECT_EQ(record.rfind("title="), 0u) << "result " << c.answer;
    // Nine is the length of "unloaded" with its line break.
    EXPECT_EQ(record.substr(record.size() - 9), "unloaded\n") << "result " << c.answer;
  }
}

TEST_F(WebViewTest, FallsBackWhenTheLibraryIsMissingBrokenOrWithoutItsExport) {
  // Missing file.
  EXPECT_FALSE(Try());
  // A file of that name that is no library.
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "orvane_webview.so", "not a library"));
  EXPECT_FALSE(Try());
  // Clears the way for PlaceLibrary, whose copy does not overwrite.
  std::filesystem::remove(folder_.Path() + "orvane_webview.so");
  // A library without the export: loaded, not called, unloaded.
  PlaceLibrary(FAKE_WEBVIEW_WITHOUT_EXPORT);
  EXPECT_FALSE(Try());
  EXPECT_EQ(Record(), "");
  // A folder by that name.
  std::filesystem::remove(folder_.Path() + "orvane_webview.so");
  // Something with the right name does exist in this case, so checking for existence alone would
  // not be enough to fall back properly.
  std::filesystem::create_directories(folder_.Path() + "orvane_webview.so");
  EXPECT_FALSE(Try());
}

TEST_F(WebViewTest, NothingIsLoadedFromAnywhereButTheGivenFolder) {
  // The library sits in a sub-folder and in the working directory: neither counts.
  std::filesystem::create_directories(folder_.Path() + "lib");
  std::filesystem::copy_file(FAKE_WEBVIEW_LIBRARY, folder_.Path() + "lib/orvane_webview.so");
  TempFolder empty;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Makes the library's folder the current one, so that a lookup relative to the working directory
  // would find it and the test would notice.
  ASSERT_EQ(chdir((folder_.Path() + "lib").c_str()), 0);
  bool shown = app::TryWebViewWindowIn(empty.Path(), kTitle, "http://127.0.0.1:18955/", 1340, 840);
  // Restored before the expectations, so that a failure cannot carry the changed folder into later
  // tests.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(shown);
  EXPECT_EQ(ReadOrEmpty(empty.Path() + "webview_call.txt"), "");
  EXPECT_EQ(ReadOrEmpty(folder_.Path() + "lib/webview_call.txt"), "");
  // A bare library name is never searched for.
  platform::TDynamicLibrary bare("orvane_webview.so");
  EXPECT_FALSE(bare.Loaded());
  // The system loader would normally find this one by its bare name on Linux with glibc, so the
  // refusal must come from TDynamicLibrary itself.
  platform::TDynamicLibrary system("libm.so.6");
  EXPECT_FALSE(system.Loaded());
}

TEST(OpenInBrowser, HandsTheAddressToXdgOpenAsOneArgumentWithoutAShell) {
  testing_support::FakeProgram opener("xdg-open");
  std::string marker = opener.Folder().Path() + "injected";
  // The address carries a blank, quotes, a pipe and three ways of making a shell run touch. If a
  // shell ever saw it unquoted, the marker file would appear.
  std::string url =
      "http://127.0.0.1:18955/?q=a b;touch " + marker + "&x=$(touch " + marker + ")`touch " + marker + "`|'\"";
  ASSERT_TRUE(platform::OpenInBrowser(url));
  // The opener records the number of its arguments and then each one in brackets. It runs as a
  // separate process, so the test waits for both lines, and looks for the marker after that.
  EXPECT_EQ(opener.WaitForLines(2), "1\n[" + url + "]\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenInBrowser, ReportsFailureWhenThereIsNoOpener) {
  TempFolder empty;
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // With an empty folder as the whole search path, no xdg-open can be found, even on a machine
  // that has one.
  setenv("PATH", empty.Path().c_str(), 1);
  bool opened = platform::OpenInBrowser("http://127.0.0.1:18955/");
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(opened);
  // An empty address is refused with the usual search path back in place, so this failure does not
  // depend on a missing opener.
  EXPECT_FALSE(platform::OpenInBrowser(""));
}

// Both texts are compared in full, so a change of wording in the program has to be made here too.
TEST(ControllerWindow, TitleAndText) {
  EXPECT_EQ(app::ControllerWindowTitle(kTitle),
            "Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing \xE2\x80\x94 Engine Running");
  EXPECT_EQ(app::ControllerWindowText("Shop", "http://127.0.0.1:18956/"),
            "Shop local database engine is active at http://127.0.0.1:18956/\n"
            "Keep this window open while working, or install WebKitGTK (libwebkit2gtk-4.1) for native single-window "
            "mode.");
}

TEST(StartupError, GoesToStandardError) {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  // Without either variable the call runs as it would on a machine with no desktop session, where
  // standard error is the place left for the message.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  testing::internal::CaptureStderr();
  app::ShowStartupError("unable to open database file");
  std::string err = testing::internal::GetCapturedStderr();
  // The variables are put back before the check, and one that was unset or empty stays unset.
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  EXPECT_EQ(err, "Error: unable to open database file\n");
}

}  // namespace
