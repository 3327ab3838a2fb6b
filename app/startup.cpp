/*
 * Carries one run from its arguments to its exit code. RunMain answers information requests, reads
 * the options, chooses the folders and takes the data folder's lock before it opens the ledger and
 * starts the server on it. The server's address is then published and LaunchInterface blocks until
 * the run is to end, after which the server goes before the ledger. If another program holds the
 * lock, ServeElsewhere shows that program's address instead of opening the ledger a second time.
 */
#include "startup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "folder_lock.h"
#include "paths.h"
#include "shutdown.h"
#include "text.h"
#include "uapi.h"
#include "udb.h"
#include "window_host.h"

namespace app {

namespace {
std::string LocalUrl(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string UsageText() {
  return std::string("Tendaro ") + kProgramVersion +
         " \xE2\x80\x94 M-Pesa counter verification, sales and eTIMS closing\n"
         "\n"
         "Usage: tendaro [--headless | --headless-server | --server-only] [--data-dir DIR] [--port N]\n"
         "\n"
         "Without an option the counter opens in a window of its own, or in the\n"
         "default browser. The local server listens on port " +
         std::to_string(kApiPort) +
         " or, when that is taken,\n"
         "one of the next fifteen.\n"
         "\n"
         "A copy of the program with its ui folder beside it keeps its data beside\n"
         "itself when that folder is writable. Installed as a package, it keeps its\n"
         "data in $XDG_DATA_HOME/tendaro (by default ~/.local/share/tendaro). Either\n"
         "way the data folder holds data/, exports/, backups/ and updates/.\n"
         "\n"
         "  --headless, --headless-server, --server-only\n"
         "                 run the local server only, without a window\n"
         "                 (also when ORVANE_HEADLESS is 1)\n"
         "  --data-dir DIR\n"
         "                 keep the data in DIR\n"
         "  --port N       listen on port N, or one of the fifteen above it\n"
         "  --help         print this text and end\n"
         "  --version      print the version and end\n";
}

// The start-up failure when no port could be bound, naming the ports tried.
std::string NoPortMessage(const TTendaroApiThread& server) {
  const int first = server.StartPort();
  // The range is inclusive, hence the minus one: sixteen attempts from 18955 end at 18970.
  const int last = first + TTendaroApiThread::kPortAttempts - 1;
  return "The local server could not listen on any of the ports " + std::to_string(first) + " to " +
         std::to_string(last) + ": each is in use by another program or cannot be opened.";
}
// Stored times of an older ledger that could not be converted to the one
// form are told at every start, until they are mended.
void ReportStoredTimes(TShopDB& ledger) {
  const std::string notice = ledger.StoredTimeUpgrade().Notice();
  if (!notice.empty()) std::cerr << "Tendaro: " << notice << std::endl;
}

}  // namespace

int ServeElsewhere(const std::string& dataFolder, const std::vector<std::string>& args,
                   const std::string& libraryFolder) {
  // The first program publishes its address once it serves; a start made
  // at the same moment waits for it a little.
  std::string address;
  // The first look happens without a pause, so a program already serving is found at once. With
  // kBindWaitMs at 5000 there are at most 51 looks, 100 ms apart.
  for (int waited = 0; waited <= kBindWaitMs; waited += 100) {
    address = platform::TFolderLock::HolderAddress(dataFolder);
    if (!address.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Without an address there is nothing to show, so a desktop run ends with 217 here too.
  if (IsHeadlessRun(args, std::getenv("ORVANE_HEADLESS")) || address.empty()) {
    std::cerr << "Tendaro is already running on this data folder (" << dataFolder << ")"
              << (address.empty() ? std::string(".") : ", serving at " + address) << std::endl;
    return 217;
  }
  // The controller window is the fallback for when the web view window cannot be shown.
  if (!TryWebViewWindowIn(libraryFolder, kWindowTitle, address, kWindowWidth, kWindowHeight))
    RunControllerWindow(kWindowTitle, address);
  return 0;
}

std::string InformationRequested(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    const std::string a = platform::LowerCase(platform::Trim(arg));
    if (a == "--help" || a == "-h") return UsageText();
    if (a == "--version") return std::string("Tendaro ") + kProgramVersion + "\n";
  }
  return {};
}

uint16_t PortFromUrl(const std::string& url, uint16_t defaultPort) {
  std::string rest = url;
  auto scheme = rest.find("://");
  // The scheme goes first, since its own colon would otherwise be taken for the one before the
  // port.
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  auto colon = rest.find(':');
  if (colon == std::string::npos) return defaultPort;
  rest = rest.substr(colon + 1);
  auto slash = rest.find('/');
  if (slash != std::string::npos) rest = rest.substr(0, slash);
  rest = platform::Trim(rest);
  // At most ten characters keep stoll within long long, so it cannot throw for a number too large.
  if (rest.empty() || rest.size() > 10) return defaultPort;
  size_t i = (rest[0] == '-' || rest[0] == '+') ? 1 : 0;
  // A sign with no digits after it would make stoll throw. "+80" is read as 80, while "-5" passes
  // the digit test and fails the range test below.
  if (i == rest.size()) return defaultPort;
  for (size_t j = i; j < rest.size(); ++j)
    if (rest[j] < '0' || rest[j] > '9') return defaultPort;
  long long value = std::stoll(rest);
  if (value < 1 || value > 65535) return defaultPort;
  return static_cast<uint16_t>(value);
}

// True means only that something accepts connections on that loopback port; no data is exchanged,
// so it does not tell which program answered.
bool ProbeLocalPort(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

std::string WaitForLocalServer(const std::string& url, int budgetMs) {
  uint16_t base = PortFromUrl(url, kDefaultProbePort);
  // Only the pauses count against the budget, not the time spent probing. With 6500 and 40 there
  // are at most 163 passes; a budget of 0 returns url without a probe.
  for (int elapsed = 0; elapsed < budgetMs; elapsed += kProbePauseMs) {
    for (int i = 0; i < kProbePortsPerPass; ++i) {
      // An int, because a uint16_t would wrap past 65535: from base 65530 the pass tries 65530 to
      // 65535 and stops.
      int port = base + i;
      if (port > 65535) break;
      if (ProbeLocalPort(static_cast<uint16_t>(port))) return LocalUrl(static_cast<uint16_t>(port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kProbePauseMs));
  }
  return url;
}

bool IsHeadlessRun(const std::vector<std::string>& args, const char* envValue) {
  for (const std::string& arg : args) {
    std::string a = platform::LowerCase(platform::Trim(arg));
    if (a == "--headless" || a == "--headless-server" || a == "--server-only") return true;
  }
  // The null test must come first, as a std::string is built from envValue. The value is not
  // trimmed, so only exactly "1" counts.
  return envValue != nullptr && platform::UpperCase(envValue) == "1";
}

std::string DataFolderLine(const TFolders& folders) {
  return "[OrvaneCode] Data folder: " + ShownFolder(folders.data) + " (" + folders.layout + ")";
}

void RunHeadless(const std::string& url, const TFolders& folders) {
  // std::endl flushes, so both lines are out before the long wait begins, even when the output
  // goes to a file or pipe.
  std::cout << "[OrvaneCode] Local engine listening at " << url << "\n" << DataFolderLine(folders) << std::endl;
  while (!platform::WaitForShutdown(std::chrono::milliseconds(1000))) {
  }
}

void LaunchInterface(const std::string& title, const std::string& url, int width, int height,
                     const std::vector<std::string>& args, const TFolders& folders) {
  // Probing comes before the choice of run mode, so the headless line and the windows all get the
  // address that answered.
  std::string served = WaitForLocalServer(url, kProbeBudgetMs);
  if (IsHeadlessRun(args, std::getenv("ORVANE_HEADLESS"))) {
    RunHeadless(served, folders);
    return;
  }
  if (!TryWebViewWindowIn(folders.library, title, served, width, height)) RunControllerWindow(title, served);
}

int RunMain(const std::vector<std::string>& args) {
  // Asked before the options are parsed, so "--help" works even beside a faulty option, and no
  // folder or ledger is touched.
  const std::string information = InformationRequested(args);
  if (!information.empty()) {
    std::cout << information << std::flush;
    return 0;
  }
  TStartOptions options;
  std::string optionError;
  if (!ParseStartOptions(args, options, optionError)) {
    std::cerr << "tendaro: " << optionError << "\nTry tendaro --help." << std::endl;
    // A faulty command line ends with 2, apart from the 217 of a start-up that failed later.
    return 2;
  }
  // Declared outside the try block so that the catch can release them in the right order.
  std::unique_ptr<TShopDB> ledger;
  std::unique_ptr<TTendaroApiThread> server;
  platform::TFolderLock dataLock;
  try {
    const TFolders folders = ChooseFolders(ReadFolderFacts(options));
    // Thrown rather than returned, so that every start-up failure below reaches the one handler
    // that cleans up and shows the message.
    if (!folders.error.empty()) throw std::runtime_error(folders.error);
    if (!platform::ForceDirectories(folders.data, platform::kPrivateFolderMode))
      throw std::runtime_error("The data folder " + ShownFolder(folders.data) + " cannot be created.");
    platform::SetInterfaceFolder(folders.interface);
    platform::SetPackageManaged(folders.packaged);
    if (chdir(folders.data.c_str()) != 0) {
      // Keep going: every path below is absolute.
    }
    const std::string dataFolder = folders.data + "data";
    std::string lockError;
    // False has two meanings: with lockError set the lock itself failed, with it empty another
    // program holds the folder. This must stay ahead of opening the ledger, so that two runs do
    // not work on the same file.
    if (!dataLock.Acquire(dataFolder, lockError)) {
      if (!lockError.empty()) throw std::runtime_error(lockError);
      return ServeElsewhere(dataFolder, args, folders.library);
    }
    ledger = std::make_unique<TShopDB>(dataFolder + platform::kPathSeparator + "tendaro.sqlite3");
    ReportStoredTimes(*ledger);
    // Port 0 means that no --port was given.
    server = std::make_unique<TTendaroApiThread>(*ledger, folders.data, options.port ? options.port : kApiPort);
    server->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartPauseMs));
    // Only a reported bind failure ends the run. A server that is merely slow goes on, and the
    // probing in LaunchInterface gives it more time.
    if (!server->WaitUntilServing(std::chrono::milliseconds(kBindWaitMs)) && server->BindFailed())
      throw std::runtime_error(NoPortMessage(*server));
    // Must come before LaunchInterface, which blocks: a second start polls for this address in
    // ServeElsewhere.
    dataLock.Publish(LocalUrl(server->Port()));
    LaunchInterface(kWindowTitle, LocalUrl(server->Port()), kWindowWidth, kWindowHeight, args, folders);
    // The server works on the ledger it was given by reference, so it is stopped, waited for and
    // destroyed before the ledger. The explicit resets also matter because dataLock, declared
    // last, would otherwise be destroyed first, while both were still alive.
    server->StopServer();
    server->WaitFor();
    server.reset();
    ledger.reset();
    return 0;
  } catch (const std::exception& e) {
    // Either pointer may still be null, depending on how far start-up got; reset does nothing
    // then. Both go before the message is shown, so the ledger is not kept open meanwhile.
    server.reset();
    ledger.reset();
    ShowStartupError(e.what());
    return 217;
  }
}

}  // namespace app
