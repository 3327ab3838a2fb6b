// The built program, copied into an empty folder and run as a shop would.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "paths.h"
#include "program_support.h"
#include "test_support.h"

using program_support::Child;
using program_support::CopyProgramInto;
using program_support::Launch;
using program_support::ReadLine;
using program_support::WaitExit;
using testing_support::HttpCall;
using testing_support::TempFolder;

namespace {

TEST(Program, HeadlessRunCreatesTheLedgerServesAndShutsDownOnSigterm) {
  TempFolder folder;
  std::string program = CopyProgramInto(folder);
  Child child = Launch(program, {"--headless"});
  ASSERT_GT(child.pid, 0);
  std::string line = ReadLine(child.out);
  const std::string prefix = "[OrvaneCode] Local engine listening at http://127.0.0.1:";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
  uint16_t port = static_cast<uint16_t>(std::atoi(line.c_str() + prefix.size()));
  EXPECT_GE(port, 18955);

  auto state = HttpCall(port, "GET", "/api/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.Json()["settings"]["shopName"], "Our Shop / Business");
  auto preset = HttpCall(port, "POST", "/api/preset", R"({"businessType":"wines"})");
  EXPECT_EQ(preset.Json()["settings"]["itemPlural"], "Drinks & Stock");
  auto saved = HttpCall(port, "POST", "/api/settings", R"({"shopName":"Baraka Wines"})");
  EXPECT_EQ(saved.Json()["ok"], true);

  std::string db = folder.Path() + "data/tendaro.sqlite3";
  EXPECT_TRUE(platform::FileExists(db));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);
  close(child.out);
  std::error_code ec;
  auto walSize = std::filesystem::file_size(db + "-wal", ec);
  EXPECT_TRUE(ec || walSize == 0) << walSize;

  TShopDB reopened(db);
  EXPECT_EQ(reopened.GetSettings().shopName, "Baraka Wines");
  EXPECT_EQ(reopened
                .OpenQuery("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                           "'sqlite_%';")
                ->Int("n"),
            19);  // the shop's eight tables, the counter's ten and the record of one-off upgrades
}

TEST(Program, StartUpFailureExitsWith217AndSaysWhy) {
  TempFolder folder;
  std::string program = CopyProgramInto(folder);
  // A file where the data folder should be: the ledger cannot be created.
  ASSERT_TRUE(platform::WriteWholeFile(folder.Path() + "data", "not a folder"));
  std::string errFile = folder.Path() + "stderr.txt";
  std::string cmd = "'" + program + "' --headless 2>'" + errFile + "' >/dev/null";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 217);
  std::string err;
  ASSERT_TRUE(platform::ReadWholeFile(errFile, err));
  EXPECT_NE(err.find("data"), std::string::npos) << err;
}

// Runs the program with the arguments (killed after 20 s); its exit code, and
// what it wrote, in files outside the program's folder.
struct TRun {
  int exitCode = -1;
  std::string out, err;
};
TRun RunProgram(const std::string& program, const std::string& args) {
  TempFolder outputs;
  const std::string out = outputs.Path() + "out.txt", err = outputs.Path() + "err.txt";
  const std::string cmd = "timeout 20 '" + program + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  TRun run;
  int status = std::system(cmd.c_str());
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  platform::ReadWholeFile(out, run.out);
  platform::ReadWholeFile(err, run.err);
  return run;
}

// A second start on the same data folder shares no ledger: it names where
// the first serves and ends, and the first goes on alone.
TEST(Program, ASecondStartOnTheSameDataFolderSaysWhereTheFirstServesAndEnds) {
  TempFolder folder;
  std::string program = CopyProgramInto(folder);
  Child first = Launch(program, {"--headless"});
  ASSERT_GT(first.pid, 0);
  const uint16_t port = program_support::ReadListeningPort(first.out);
  ASSERT_GT(port, 0);
  TRun second = RunProgram(program, "--headless");
  EXPECT_EQ(second.exitCode, 217);
  EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << second.err;
  EXPECT_EQ(second.out.find("listening"), std::string::npos) << second.out;
  EXPECT_EQ(HttpCall(port, "GET", "/api/state").status, 200);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(WaitExit(first.pid), 0);
  close(first.out);
  // Once the first has ended, a start takes the folder over.
  Child again = Launch(program, {"--headless"});
  ASSERT_GT(again.pid, 0);
  EXPECT_GT(program_support::ReadListeningPort(again.out), 0);
  kill(again.pid, SIGTERM);
  EXPECT_EQ(WaitExit(again.pid), 0);
  close(again.out);
}

TEST(Program, HelpAndVersionPrintTheirTextAndCreateNothing) {
  TempFolder folder;
  std::string program = CopyProgramInto(folder);
  const struct {
    const char* args;
    const char* starts;
  } cases[] = {
      {"--help", "Tendaro 1.2.0 \xE2\x80\x94 M-Pesa counter verification"},
      {"--version", "Tendaro 1.2.0\n"},
      {"--headless --version", "Tendaro 1.2.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    TRun run = RunProgram(program, c.args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.substr(0, std::string(c.starts).size()), c.starts) << run.out;
    EXPECT_EQ(run.err, "");
    // Nothing beside the program: no data folder, no ledger, no key.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries.size(), 1u) << entries.size();
  }
}

TEST(Program, AStartWithAllSixteenPortsTakenFailsWith217NamingThePorts) {
  std::vector<std::unique_ptr<testing_support::Listener>> held;
  for (uint16_t port = 18955; port <= 18970; ++port) {
    held.push_back(std::make_unique<testing_support::Listener>(port, true));
    if (!held.back()->ok()) GTEST_SKIP() << "port " << port << " is held by another program";
  }
  TempFolder folder;
  std::string program = CopyProgramInto(folder);
  TRun run = RunProgram(program, "--headless");
  EXPECT_EQ(run.exitCode, 217);
  EXPECT_EQ(run.out, "");  // no "listening" line for a server that is not there
  EXPECT_EQ(run.err,
            "Error: The local server could not listen on any of the ports 18955 to 18970: each is in use by another "
            "program or cannot be opened.\n");
}

}  // namespace
