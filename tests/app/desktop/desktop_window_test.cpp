// The built program with its desktop windows. It runs from a copy in an empty
// folder, with a recording stand-in for xdg-open first on PATH; where a
// window is wanted it runs on a virtual X display (Xvfb) of its own, and the
// test finds the window by its title with xdotool.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "paths.h"
#include "test_support.h"
#include "window_host.h"
#include "x11_window.h"

using testing_support::HttpCall;
using testing_support::TempFolder;

namespace {

const std::string kControllerTitle =
    "Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing \xE2\x80\x94 Engine Running";

std::string ReadOrEmpty(const std::string& path) {
  std::string content;
  platform::ReadWholeFile(path, content);
  return content;
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts a program with exactly the environment given; standard output and
// error go to files (or are dropped when the names are empty). `keepFd`, when
// not -1, is handed to the child as descriptor 3.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& outFile,
            const std::string& errFile, int keepFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, keepFd >= 0 ? 4 : 3);
  pid_t pid = -1;
  auto args = CStrings(argv);
  auto envp = CStrings(env);
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit code once the process has ended; -1 for a signal, -2 when it was
// still running after `timeout` (it is killed then).
int WaitExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  int status = 0;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

// An Xvfb server on a display number it picks itself (-displayfd).
class VirtualDisplay {
 public:
  static bool Installed() { return Executable("/usr/bin/Xvfb"); }
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = Spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                 {"PATH=/usr/bin:/bin"}, "", "", fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    // Xvfb writes the display number once it accepts connections.
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitExit(pid_, std::chrono::seconds(5));
    }
  }
  // ":N", or "" when the server did not start.
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The program copied into an empty folder, with a recording xdg-open.
class ProgramCopy {
 public:
  ProgramCopy() {
    built_ = TENDARO_PROGRAM;
    std::filesystem::create_directories(Path() + "bin");
    std::filesystem::create_directories(Path() + "home");
    std::string opener = Path() + "bin/xdg-open";
    platform::WriteWholeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + OpenerLog() + "'\n");
    chmod(opener.c_str(), 0755);
  }
  ~ProgramCopy() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Built() const { return Executable(built_); }
  const std::string& Path() const { return folder_.Path(); }
  std::string OpenerLog() const { return Path() + "opened.txt"; }
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    std::string log = ReadOrEmpty(OpenerLog()), line;
    for (char c : log) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  std::string Out() const { return ReadOrEmpty(Path() + "stdout.txt"); }
  std::string Err() const { return ReadOrEmpty(Path() + "stderr.txt"); }

  // Starts the copy; `display` "" runs it without any display.
  // `leakCheck` false turns LeakSanitizer off for the program (sanitizer
  // builds): it cannot stop the web view runtime's threads to look.
  void Start(const std::string& display, bool leakCheck = true) {
    std::filesystem::copy_file(built_, Path() + "tendaro", std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> env = {"PATH=" + Path() + "bin:/usr/bin:/bin",
                                    "HOME=" + Path() + "home",
                                    "LANG=C.UTF-8",
                                    "NO_AT_BRIDGE=1",
                                    "GSETTINGS_BACKEND=memory",
                                    "GDK_BACKEND=x11"};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = asan ? asan : "";
    if (!leakCheck) asanOptions += std::string(asanOptions.empty() ? "" : ":") + "detect_leaks=0";
    if (!asanOptions.empty()) env.push_back("ASAN_OPTIONS=" + asanOptions);
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    // In a sanitizer build, fontconfig's process-wide caches (reached
    // through GTK) are still held at exit by design: not the program's leaks.
    std::string suppressions = Path() + "lsan.supp";
    platform::WriteWholeFile(suppressions, "leak:libfontconfig.so\n");
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env.push_back("LSAN_OPTIONS=" + std::string(lsan && *lsan ? std::string(lsan) + ":" : "") +
                  "suppressions=" + suppressions);
    pid_ = Spawn({Path() + "tendaro"}, env, Path() + "stdout.txt", Path() + "stderr.txt");
  }
  // The exit code (see WaitExit); the program is gone afterwards.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    int code = WaitExit(pid_, timeout);
    pid_ = -1;
    return code;
  }
  // Still running (an ended program is left for Wait to collect).
  bool Running() const {
    siginfo_t info{};
    return pid_ > 0 && waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
  void Signal(int sig) { kill(pid_, sig); }

 private:
  TempFolder folder_;
  std::string built_;
  pid_t pid_ = -1;
};

// Runs a tool with DISPLAY set and returns its standard output.
std::string RunTool(const std::string& display, std::vector<std::string> argv) {
  TempFolder scratch;
  std::string out = scratch.Path() + "out.txt";
  pid_t pid = Spawn(argv, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "DISPLAY=" + display}, out, "");
  if (pid < 0) return "";
  WaitExit(pid, std::chrono::seconds(20));
  return ReadOrEmpty(out);
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry WindowGeometry(const std::string& display, unsigned long window) {
  std::string shell = RunTool(display, {"/usr/bin/xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  std::map<std::string, int> values;
  std::smatch m;
  std::regex line("([A-Z]+)=(-?[0-9]+)");
  for (auto it = std::sregex_iterator(shell.begin(), shell.end(), line); it != std::sregex_iterator(); ++it)
    values[(*it)[1]] = std::stoi((*it)[2]);
  return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// Writes a valid 16 x 16 Windows icon (32-bit colour, one image).
void WriteIcon(const std::string& path) {
  std::string ico;
  auto put16 = [&](int v) { ico += static_cast<char>(v & 0xFF), ico += static_cast<char>((v >> 8) & 0xFF); };
  auto put32 = [&](int v) { put16(v & 0xFFFF), put16((v >> 16) & 0xFFFF); };
  const int pixels = 16 * 16 * 4, mask = 16 * 4, image = 40 + pixels + mask;
  put16(0), put16(1), put16(1);  // icon directory with one image
  ico += static_cast<char>(16), ico += static_cast<char>(16), ico += '\0', ico += '\0';
  put16(1), put16(32), put32(image), put32(22);
  put32(40), put32(16), put32(32), put16(1), put16(32), put32(0), put32(pixels + mask);
  put32(0), put32(0), put32(0), put32(0);
  for (int i = 0; i < 16 * 16; ++i) ico += std::string("\x80\x60\x00\xFF", 4);  // opaque teal, blue first
  ico += std::string(mask, '\0');
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(platform::WriteWholeFile(path, ico));
}

// A fresh virtual display and a program copy for each test.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!app::WindowToolkitBuiltIn()) GTEST_SKIP() << "built without GTK: no controller window";
    if (!VirtualDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (!Executable("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(program_.Built()) << "the program is not built";
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->Name().empty()) << "Xvfb did not start";
  }

  const std::string& Display() const { return display_->Name(); }

  // The visible window whose title is exactly `title`; 0 when none shows up.
  unsigned long FindWindow(const std::string& title, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return FindWindowMatching(title, "Tendaro", timeout);
  }
  // The same among the windows whose titles match the pattern `search`.
  unsigned long FindWindowMatching(const std::string& title, const std::string& search,
                                   std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      std::string ids = RunTool(Display(), {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", search});
      std::istringstream in(ids);
      unsigned long id = 0;
      while (in >> id) {
        std::string name = RunTool(Display(), {"/usr/bin/xdotool", "getwindowname", std::to_string(id)});
        if (name == title + "\n") return id;
      }
      if (!program_.Running()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  // Clicks at a point of the window's content.
  void Click(const Geometry& window, int x, int y) {
    RunTool(Display(), {"/usr/bin/xdotool", "mousemove", std::to_string(window.x + x), std::to_string(window.y + y),
                        "sleep", "0.1", "click", "1"});
  }

  // Waits until the opener has been called `count` times.
  std::vector<std::string> WaitForOpened(size_t count) {
    for (int i = 0; i < 200 && program_.Opened().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return program_.Opened();
  }

  // Saves a picture of the screen when TENDARO_SCREENSHOT_DIR names a folder.
  void Screenshot(const std::string& name) {
    const char* dir = std::getenv("TENDARO_SCREENSHOT_DIR");
    if (!dir || !Executable("/usr/bin/import")) return;
    RunTool(Display(), {"/usr/bin/import", "-window", "root", std::string(dir) + "/" + name + ".png"});
  }

  ProgramCopy program_;
  std::unique_ptr<VirtualDisplay> display_;
};

// The address the program handed to the browser: its own live server.
void ExpectServedAddress(const std::string& url) {
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:([0-9]+)/)"))) << url;
  int port = std::stoi(m[1]);
  EXPECT_GE(port, 18955) << url;
  EXPECT_LE(port, 18970) << url;
  EXPECT_EQ(HttpCall(static_cast<uint16_t>(port), "GET", "/api/state").status, 200) << url;
}

TEST_F(DesktopTest, ControllerWindowOpensTheBrowserAgainOnEachPressAndQuitsOnSaveAndQuit) {
  WriteIcon(program_.Path() + "ui/app-icon.ico");
  program_.Start(Display());
  unsigned long window = FindWindow(kControllerTitle);
  ASSERT_NE(window, 0u) << program_.Err();

  Geometry g = WindowGeometry(Display(), window);
  EXPECT_EQ(g.x, 180);
  EXPECT_EQ(g.y, 180);
  EXPECT_EQ(g.width, 464);
  EXPECT_EQ(g.height, 151);
  EXPECT_EQ(desktop_test::IconWidth(Display(), window), 16);
  Screenshot("controller_window");

  // The browser opened once at start, on the program's own server.
  auto opened = WaitForOpened(1);
  ASSERT_EQ(opened.size(), 1u);
  ExpectServedAddress(opened[0]);

  // "Open Application Window" (18, 98, 210 x 36) opens it again each time.
  Click(g, 18 + 105, 98 + 18);
  ASSERT_EQ(WaitForOpened(2).size(), 2u);
  Click(g, 18 + 105, 98 + 18);
  opened = WaitForOpened(3);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[1], opened[0]);
  EXPECT_EQ(opened[2], opened[0]);

  // "Save & Quit" (244, 98, 200 x 36) ends the program in order.
  Click(g, 244 + 100, 98 + 18);
  EXPECT_EQ(program_.Wait(), 0) << program_.Err();
  EXPECT_TRUE(platform::FileExists(program_.Path() + "data/tendaro.sqlite3"));
  EXPECT_EQ(program_.Opened().size(), 3u);
  EXPECT_EQ(program_.Out(), "");
}

TEST_F(DesktopTest, ClosingFromTheCaptionEndsTheProgramLikeSaveAndQuit) {
  if (!desktop_test::XlibBuiltIn()) GTEST_SKIP() << "built without Xlib";
  // An icon file that cannot be read leaves the window without an icon.
  ASSERT_TRUE(platform::WriteWholeFile(program_.Path() + "shop.ico", "not an icon"));
  program_.Start(Display());
  unsigned long window = FindWindow(kControllerTitle);
  ASSERT_NE(window, 0u) << program_.Err();
  EXPECT_EQ(desktop_test::IconWidth(Display(), window), 0);
  ASSERT_TRUE(desktop_test::RequestClose(Display(), window));
  EXPECT_EQ(program_.Wait(), 0) << program_.Err();
  EXPECT_EQ(program_.Opened().size(), 1u);
}

TEST_F(DesktopTest, SigtermClosesTheControllerWindowAndShutsDown) {
  program_.Start(Display());
  ASSERT_NE(FindWindow(kControllerTitle), 0u) << program_.Err();
  program_.Signal(SIGTERM);
  EXPECT_EQ(program_.Wait(), 0) << program_.Err();
  // The ledger was closed cleanly: its write-ahead log is folded back.
  std::error_code ec;
  auto wal = std::filesystem::file_size(program_.Path() + "data/tendaro.sqlite3-wal", ec);
  EXPECT_TRUE(ec || wal == 0) << wal;
}

TEST_F(DesktopTest, CompanionThatCannotShowItsWindowGivesWayToTheControllerWindow) {
  std::filesystem::copy_file(FAKE_WEBVIEW_LIBRARY, program_.Path() + "orvane_webview.so");
  ASSERT_TRUE(platform::WriteWholeFile(program_.Path() + "webview_result.txt", "0"));
  WriteIcon(program_.Path() + "ui/shop.ico");
  program_.Start(Display());
  unsigned long window = FindWindow(kControllerTitle);
  ASSERT_NE(window, 0u) << program_.Err();
  EXPECT_EQ(desktop_test::IconWidth(Display(), window), 16);

  auto opened = WaitForOpened(1);
  ASSERT_EQ(opened.size(), 1u);
  ExpectServedAddress(opened[0]);
  // The companion was called with the six arguments and unloaded before the
  // controller window came.
  EXPECT_EQ(ReadOrEmpty(program_.Path() + "webview_call.txt"),
            "title=Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing\n"
            "url=" +
                opened[0] + "\nwidth=1340\nheight=840\nfolder=" + program_.Path() + "\nicon=" + program_.Path() +
                "ui/shop.ico\nunloaded\n");
  Geometry g = WindowGeometry(Display(), window);
  Click(g, 244 + 100, 98 + 18);
  EXPECT_EQ(program_.Wait(), 0) << program_.Err();
}

TEST_F(DesktopTest, StartUpFailureShowsAnErrorBoxAndExitsWith217) {
  // A file where the data folder belongs: the ledger cannot be created.
  ASSERT_TRUE(platform::WriteWholeFile(program_.Path() + "data", "not a folder"));
  program_.Start(Display());
  unsigned long box = FindWindowMatching("Error", "^Error$");
  ASSERT_NE(box, 0u) << program_.Err();
  RunTool(Display(), {"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(box), "key", "Return"});
  EXPECT_EQ(program_.Wait(), 217);
  EXPECT_EQ(program_.Err().rfind("Error: ", 0), 0u) << program_.Err();
  EXPECT_NE(program_.Err().find(program_.Path() + "data"), std::string::npos) << program_.Err();
  EXPECT_FALSE(std::filesystem::exists(program_.OpenerLog()));
}

#ifdef REAL_WEBVIEW_LIBRARY
TEST_F(DesktopTest, CompanionLibraryShowsTheInterfaceInItsOwnWindow) {
  std::filesystem::copy_file(REAL_WEBVIEW_LIBRARY, program_.Path() + "orvane_webview.so");
  program_.Start(Display(), false);
  unsigned long window =
      FindWindow("Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing", std::chrono::seconds(60));
  ASSERT_NE(window, 0u) << program_.Err();
  Geometry g = WindowGeometry(Display(), window);
  EXPECT_EQ(g.width, 1340);
  EXPECT_EQ(g.height, 840);
  Screenshot("webview_window");
  // Closing it from its caption ends the program; the browser never opened.
  if (desktop_test::XlibBuiltIn()) {
    ASSERT_TRUE(desktop_test::RequestClose(Display(), window));
  } else {
    program_.Signal(SIGTERM);
  }
  EXPECT_EQ(program_.Wait(std::chrono::seconds(60)), 0) << program_.Err();
  EXPECT_FALSE(std::filesystem::exists(program_.OpenerLog()));
}

TEST_F(DesktopTest, SigtermClosesTheCompanionWindowAndShutsDown) {
  std::filesystem::copy_file(REAL_WEBVIEW_LIBRARY, program_.Path() + "orvane_webview.so");
  program_.Start(Display(), false);
  ASSERT_NE(
      FindWindow("Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing", std::chrono::seconds(60)),
      0u)
      << program_.Err();
  program_.Signal(SIGTERM);
  EXPECT_EQ(program_.Wait(std::chrono::seconds(60)), 0) << program_.Err();
  EXPECT_FALSE(std::filesystem::exists(program_.OpenerLog()));
}
#endif

// Without a display: no Xvfb needed.
class ProgramWithoutDisplay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program_.Built()) << "the program is not built"; }
  ProgramCopy program_;
};

TEST_F(ProgramWithoutDisplay, CompanionWindowClosedByTheUserEndsTheProgram) {
  // The stand-in answers 1 at once, as the real library does when its
  // window has been shown and closed.
  std::filesystem::copy_file(FAKE_WEBVIEW_LIBRARY, program_.Path() + "orvane_webview.so");
  program_.Start("");
  EXPECT_EQ(program_.Wait(), 0) << program_.Err();
  std::string record = ReadOrEmpty(program_.Path() + "webview_call.txt");
  EXPECT_NE(record.find("\nwidth=1340\nheight=840\nfolder=" + program_.Path() + "\nicon=\nunloaded\n"),
            std::string::npos)
      << record;
  // No browser and no controller.
  EXPECT_FALSE(std::filesystem::exists(program_.OpenerLog()));
  EXPECT_EQ(program_.Out(), "");
}

TEST_F(ProgramWithoutDisplay, ControllerTextGoesToStandardOutputUntilSigterm) {
#ifdef REAL_WEBVIEW_LIBRARY
  // The companion library cannot show a window without a display either.
  std::filesystem::copy_file(REAL_WEBVIEW_LIBRARY, program_.Path() + "orvane_webview.so");
#endif
  program_.Start("");
  std::string out;
  for (int i = 0; i < 400 && std::count(out.begin(), out.end(), '\n') < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    out = program_.Out();
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      out, m,
      std::regex("Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing \xE2\x80\x94 Engine Running\n"
                 "Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing local database engine is "
                 "active at (http://127\\.0\\.0\\.1:[0-9]+/)\n"
                 "Keep this window open while working, or install WebKitGTK \\(libwebkit2gtk-4\\.1\\) for native "
                 "single-window mode\\.\n")))
      << out;
  ExpectServedAddress(m[1]);
  EXPECT_TRUE(program_.Running());
  program_.Signal(SIGTERM);
  EXPECT_EQ(program_.Wait(), 0) << program_.Err();
  // Nothing to open a browser on.
  EXPECT_FALSE(std::filesystem::exists(program_.OpenerLog()));
}

}  // namespace
