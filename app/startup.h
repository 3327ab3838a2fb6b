// Start-up, run modes and shutdown of the program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "folders.h"
#include "uorvane.h"

namespace app {

constexpr uint16_t kApiPort = 18955;
constexpr int kStartPauseMs = 80;
constexpr int kProbeBudgetMs = 6500;
constexpr int kProbePauseMs = 40;
constexpr int kProbePortsPerPass = 16;
constexpr uint16_t kDefaultProbePort = 19000;
constexpr int kWindowWidth = 1340;
constexpr int kWindowHeight = 840;
// How long start-up waits for the server to bind one of its ports.
constexpr int kBindWaitMs = 5000;
// The program is released under the suite shell's version.
constexpr const char* kProgramVersion = suite::kSuiteVersion;
constexpr const char* kWindowTitle = "Tendaro \xE2\x80\x94 M-Pesa Counter Verification, Sales & eTIMS Closing";

// "--help" or "--version" among the arguments (trimmed, any case): the text
// to print, and the program ends without opening anything. Empty otherwise.
std::string InformationRequested(const std::vector<std::string>& args);

// The whole program: opens the ledger, serves, shows the interface and shuts
// down in order. Returns the process exit code (217 when start-up fails).
int RunMain(const std::vector<std::string>& args);

// Another program already serves the ledger of `dataFolder`: headless, says
// where on stderr and returns 217; with a desktop, shows that address and
// returns 0 when the user has quit.
int ServeElsewhere(const std::string& dataFolder, const std::vector<std::string>& args,
                   const std::string& libraryFolder);

// Returns the URL under which a local server answers, or `url` when none
// answers within the budget.
std::string WaitForLocalServer(const std::string& url, int budgetMs);
uint16_t PortFromUrl(const std::string& url, uint16_t defaultPort);
bool ProbeLocalPort(uint16_t port);
// `envValue` is the value of ORVANE_HEADLESS, or nullptr when unset.
bool IsHeadlessRun(const std::vector<std::string>& args, const char* envValue);
// The line that says where the data is kept.
std::string DataFolderLine(const TFolders& folders);
// Prints the listening line and the data folder line, then serves until
// shutdown is requested.
void RunHeadless(const std::string& url, const TFolders& folders);
// Shows the interface; returns when the user has quit (or shutdown is
// requested). The window's companion library is looked for in
// `folders.library`.
void LaunchInterface(const std::string& title, const std::string& url, int width, int height,
                     const std::vector<std::string>& args, const TFolders& folders);

}  // namespace app
