#include "print_scheduler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "paths.h"
#include "process.h"
#include "text.h"

namespace testing_support {

namespace {

// A printer description for a printer that takes the document as it is. A
// device that is a file is written only by a filter (with no filter at all
// the scheduler sends nothing to the file), so every document passes through
// gziptoany, which copies an uncompressed document unchanged. A raw job
// ("-o raw") would otherwise take the scheduler's own no-filter path of cost
// 0; the copy is given cost -1 so that it is the cheaper way.
constexpr const char* kPassThroughPpd =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"PASSTHRU.PPD\"\n"
    "*Manufacturer: \"Test\"\n"
    "*Product: \"(Pass-through)\"\n"
    "*ModelName: \"Pass-through\"\n"
    "*ShortNickName: \"Pass-through\"\n"
    "*NickName: \"Pass-through\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n"
    "*DefaultColorSpace: Gray\n"
    "*FileSystem: False\n"
    "*Throughput: \"1\"\n"
    "*cupsVersion: 2.4\n"
    "*cupsFilter2: \"text/plain application/vnd.cups-raw 0 gziptoany\"\n"
    "*cupsFilter2: \"application/vnd.cups-raw application/vnd.cups-raw -1 gziptoany\"\n"
    "*OpenUI *PageSize: PickOne\n"
    "*DefaultPageSize: A4\n"
    "*PageSize A4: \"\"\n"
    "*CloseUI: *PageSize\n"
    "*DefaultImageableArea: A4\n"
    "*ImageableArea A4: \"0 0 595 842\"\n"
    "*DefaultPaperDimension: A4\n"
    "*PaperDimension A4: \"595 842\"\n";

// The program's full path: on PATH, or in the system folders that are not on
// an ordinary user's PATH (lpadmin, cupsd). "" when it is nowhere.
std::string FindTool(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

// The folder of the system's filters and backends (ServerBin).
std::string SystemServerBin() {
  for (const char* dir : {"/usr/lib/cups", "/usr/libexec/cups", "/usr/local/lib/cups"})
    if (access((std::string(dir) + "/filter/gziptoany").c_str(), X_OK) == 0) return dir;
  return std::string();
}

// The system's data folder (mime types and conversions).
std::string SystemDataDir() {
  for (const char* dir : {"/usr/share/cups", "/usr/local/share/cups"})
    if (platform::FileExists(std::string(dir) + "/mime/mime.types")) return dir;
  return std::string();
}

}  // namespace

PrivatePrintScheduler::PrivatePrintScheduler() {
  const std::string root = folder_.Path();
  const std::string cupsd = FindTool("cupsd");
  const std::string serverBin = SystemServerBin();
  const std::string dataDir = SystemDataDir();
  if (cupsd.empty() || FindTool("lpadmin").empty() || FindTool("lpstat").empty()) {
    problem_ = "cupsd, lpadmin or lpstat is not installed";
    return;
  }
  if (serverBin.empty() || dataDir.empty()) {
    problem_ = "the system's CUPS filters or data files were not found";
    return;
  }
  // Run as root, the scheduler hands documents to its filters as its own
  // unprivileged user, who must be able to reach the spool folder.
  chmod(root.c_str(), 0755);
  for (const char* sub : {"spool", "cache", "state", "tmp", "log", "devices"})
    platform::ForceDirectories(root + sub, 0755);
  platform::WriteWholeFile(root + "cupsd.conf",
                           "LogLevel warn\n"
                           "Listen " +
                               Socket() +
                               "\n"
                               "Browsing No\n"
                               "BrowseLocalProtocols none\n"
                               "DefaultShared No\n"
                               "WebInterface No\n"
                               "DefaultAuthType None\n"
                               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                               "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  platform::WriteWholeFile(root + "cups-files.conf",
                           "FileDevice Yes\n"
                           "ServerRoot " +
                               root +
                               "\n"
                               "RequestRoot " +
                               root + "spool\nCacheDir " + root + "cache\nStateDir " + root + "state\nTempDir " + root +
                               "tmp\nErrorLog " + root + "log/error_log\nAccessLog " + root +
                               "log/access_log\nPageLog " + root + "log/page_log\nPrintcap " + root +
                               "printcap\nServerBin " + serverBin + "\nDataDir " + dataDir + "\n");
  platform::WriteWholeFile(root + "passthrough.ppd", kPassThroughPpd);

  const char* old = std::getenv("CUPS_SERVER");
  hadServer_ = old != nullptr;
  if (old) oldServer_ = old;
  setenv("CUPS_SERVER", Socket().c_str(), 1);

  // Everything the child needs is made before the fork: between fork and exec
  // only calls that are safe in a copy of a threaded process are made.
  const std::string conf = root + "cupsd.conf", files = root + "cups-files.conf", out = root + "log/cupsd.out";
  std::vector<char*> argv = {const_cast<char*>(cupsd.c_str()),
                             const_cast<char*>("-f"),
                             const_cast<char*>("-c"),
                             const_cast<char*>(conf.c_str()),
                             const_cast<char*>("-s"),
                             const_cast<char*>(files.c_str()),
                             nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    // The scheduler ends with the test program, even when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int in = open("/dev/null", O_RDONLY);
    const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in >= 0) dup2(in, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    problem_ = "cupsd could not be started";
    return;
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      problem_ = "cupsd ended at start-up: " + LogTail();
      return;
    }
    std::string output;
    platform::RunProcess("env", {"LC_ALL=C", "LANG=C", "lpstat", "-r"}, 5000, output);
    if (output == "scheduler is running") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  problem_ = "cupsd did not answer within 10 s: " + LogTail();
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

PrivatePrintScheduler::~PrivatePrintScheduler() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (hadServer_)
    setenv("CUPS_SERVER", oldServer_.c_str(), 1);
  else
    unsetenv("CUPS_SERVER");
}

bool PrivatePrintScheduler::Admin(const std::string& tool, const std::vector<std::string>& args, std::string& output) {
  const std::string path = FindTool(tool);
  if (path.empty()) {
    output = tool + " is not installed";
    return false;
  }
  std::vector<std::string> all = {"LC_ALL=C", "LANG=C", path};
  all.insert(all.end(), args.begin(), args.end());
  return platform::RunProcess("env", all, 10000, output);
}

bool PrivatePrintScheduler::AddQueue(const std::string& name, std::string& output) {
  return Admin("lpadmin", {"-p", name, "-v", DeviceUri(name), "-P", folder_.Path() + "passthrough.ppd", "-E"}, output);
}

bool PrivatePrintScheduler::SetDefault(const std::string& name) {
  std::string output;
  return Admin("lpadmin", {"-d", name}, output);
}

bool PrivatePrintScheduler::Disable(const std::string& name) {
  std::string output;
  return Admin("cupsdisable", {name}, output);
}

bool PrivatePrintScheduler::Reject(const std::string& name) {
  std::string output;
  return Admin("cupsreject", {name}, output);
}

bool PrivatePrintScheduler::WaitUntilIdle() {
  for (int i = 0; i < 200; ++i) {
    std::string output;
    // "lpstat -o" lists the jobs that have not ended yet.
    if (platform::RunProcess("env", {"LC_ALL=C", "LANG=C", "lpstat", "-o"}, 5000, output) && output.empty())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string PrivatePrintScheduler::Printed(const std::string& name) {
  WaitUntilIdle();
  std::string bytes;
  platform::ReadWholeFile(DeviceFile(name), bytes);
  return bytes;
}

std::string PrivatePrintScheduler::LogTail() const {
  std::string text, log;
  platform::ReadWholeFile(folder_.Path() + "log/cupsd.out", text);
  platform::ReadWholeFile(folder_.Path() + "log/error_log", log);
  text = platform::Trim(text + "\n" + log);
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

}  // namespace testing_support
